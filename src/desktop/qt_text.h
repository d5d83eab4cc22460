// Crossing between the core's strings (bytes, UTF-8 text) and Qt's.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

namespace unfurl::desktop {

/// Text to show: the core's messages and reports are UTF-8.
inline QString toQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string toStdString(const QString& text) {
  QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline QByteArray toBytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string fromBytes(const QByteArray& bytes) {
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

/// File names go through the file-name codec, as the file system has them.
inline QString pathToQString(const std::string& path) { return QFile::decodeName(toBytes(path)); }
inline std::string pathFromQString(const QString& path) { return fromBytes(QFile::encodeName(path)); }

}  // namespace unfurl::desktop
