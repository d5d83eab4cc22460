// Crossing between the core's strings (bytes, UTF-8 text) and Qt's.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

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

/// A translated format with "%1" ... "%9" replaced by `arguments`, in one
/// pass: an argument is put in byte for byte (a file name need not be
/// UTF-8) and is not searched again, so a "%2" in a file name stays as it
/// is. A marker without an argument is left in place.
inline std::string formatText(const QString& format, std::initializer_list<std::string_view> arguments) {
  std::string text = toStdString(format);
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      size_t index = static_cast<size_t>(text[i + 1] - '1');
      if (index < arguments.size()) {
        result += arguments.begin()[index];
        ++i;
        continue;
      }
    }
    result += text[i];
  }
  return result;
}

/// File names go through the file-name codec, as the file system has them.
inline QString pathToQString(const std::string& path) { return QFile::decodeName(toBytes(path)); }
inline std::string pathFromQString(const QString& path) { return fromBytes(QFile::encodeName(path)); }

}  // namespace unfurl::desktop
