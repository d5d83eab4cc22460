// The desktop's own texts in another language: the translation the build
// compiles is loaded for the user's language and shows in the windows and
// alerts, nothing changes without one, and every shipped .ts translates
// each text of the code with the same placeholders.
#include <QFile>
#include <QHeaderView>
#include <QMenuBar>
#include <QXmlStreamReader>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "gui_support.h"
#include "platform/desktop/file_panels.h"
#include "platform/desktop/qt_text.h"
#include "platform/desktop/translations.h"
#include "platform/foundation/file_manager.h"
#include "support/process.h"

namespace unfurl::desktop::test {
namespace {

const std::string kBuiltGerman = std::string(UNFURL_BUNDLE_DIR) + "/Resources/translations/unfurl_de.qm";
const std::string kTranslationSources = std::string(UNFURL_SOURCE_DIR) + "/resources/translations";

#ifdef UNFURL_TRANSLATIONS_BUILT
#define REQUIRE_BUILT_TRANSLATIONS() ASSERT_TRUE(fileExistsAtPath(kBuiltGerman)) << kBuiltGerman << " was not built"
#else
#define REQUIRE_BUILT_TRANSLATIONS() \
  GTEST_SKIP() << "this build compiled no translations: lrelease (Debian: qt6-l10n-tools) was not found"
#endif

/// The user's language for as long as the object lives (LC_ALL outranks
/// LC_MESSAGES and LANG).
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* locale) {
    const char* old = std::getenv("LC_ALL");
    if (old != nullptr) previous_ = old;
    ::setenv("LC_ALL", locale, 1);
  }
  ~ScopedLanguage() {
    if (previous_) {
      ::setenv("LC_ALL", previous_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::optional<std::string> previous_;
};

std::string openAllFilesFilter() { return archiveNameFilters({}).value(0).toStdString(); }

bool copyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

// --- Filling texts in --------------------------------------------------

TEST(FormatTextTest, PutsArgumentsInByteForByteAndInOnePass) {
  struct Case {
    const char* format;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Unpacking %1", {"a.zip"}, "Unpacking a.zip"},
      // A file name is not UTF-8 and may hold a marker of its own.
      {"No type matches %1.", {"/tmp/x %2 \xff\xfe.bin"}, "No type matches /tmp/x %2 \xff\xfe.bin."},
      {"%2, then %1", {"first", "second"}, "second, then first"},
      {"%1 and %3", {"only"}, "only and %3"},
      {"100% of %1%", {"ü"}, "100% of ü%"},
      {"„%1“", {"é"}, "„é“"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string result;
    if (c.arguments.size() == 1) {
      result = formatText(QString::fromUtf8(c.format), {c.arguments[0]});
    } else {
      result = formatText(QString::fromUtf8(c.format), {c.arguments[0], c.arguments[1]});
    }
    EXPECT_EQ(result, c.expected) << unfurl::test::printable(result);
  }
}

using AlertTextTest = DesktopTest;

TEST_F(AlertTextTest, AnUnmatchedFileIsNamedWithItsOwnBytes) {
  start(markingFilesConfig());
  std::string odd = makeFile("b %2 \xff.unknown");
  frontEnd().alerts().setUnattended(true);
  frontEnd().submit(Request{{odd}, {}, {}, {}, false});
  std::string expected = "No archive type matches the name of " + odd + ", so it was not opened.";
  ASSERT_TRUE(runUntil([&] { return err.str().find(expected) != std::string::npos; }))
      << unfurl::test::printable(err.str());
}

// --- Loading ------------------------------------------------------------

TEST(TranslationsTest, TakesTheFirstPreferredLanguageThatHasATranslation) {
  REQUIRE_BUILT_TRANSLATIONS();
  unfurl::test::TempDir resources("unfurl-translations");
  ASSERT_TRUE(copyFile(kBuiltGerman, resources / "translations/unfurl_de.qm"));
  struct Case {
    std::vector<std::string> languages;
    std::string file;
  };
  for (const Case& c : {Case{{"de_AT", "de"}, "unfurl_de.qm"}, Case{{"fr_FR", "fr", "de"}, "unfurl_de.qm"},
                        Case{{"fr_FR", "fr"}, ""}, Case{{}, ""}}) {
    SCOPED_TRACE(c.languages.empty() ? std::string("no language") : c.languages.front());
    Translations translations(resources.path(), c.languages);
    EXPECT_EQ(translations.file(), c.file.empty() ? std::string() : resources / ("translations/" + c.file));
    EXPECT_EQ(openAllFilesFilter(), c.file.empty() ? "All files (*)" : "Alle Dateien (*)");
  }
  // A translation of the exact locale comes before the language's.
  ASSERT_TRUE(copyFile(kBuiltGerman, resources / "translations/unfurl_de_AT.qm"));
  Translations austrian(resources.path(), {"de_AT", "de"});
  EXPECT_EQ(austrian.file(), resources / "translations/unfurl_de_AT.qm");
}

TEST(TranslationsTest, TheTextsAreEnglishAgainOnceTheObjectIsGone) {
  REQUIRE_BUILT_TRANSLATIONS();
  unfurl::test::TempDir resources("unfurl-translations");
  ASSERT_TRUE(copyFile(kBuiltGerman, resources / "translations/unfurl_de.qm"));
  {
    Translations german(resources.path(), {"de"});
    EXPECT_EQ(openAllFilesFilter(), "Alle Dateien (*)");
  }
  EXPECT_EQ(openAllFilesFilter(), "All files (*)");
}

TEST(TranslationsTest, AFileThatIsNoTranslationIsPassedOver) {
  unfurl::test::TempDir resources("unfurl-translations");
  ASSERT_TRUE(std::filesystem::create_directories(resources / "translations/unfurl_fr.qm"));  // a directory
  ASSERT_TRUE(writeFile(resources / "translations/unfurl_de.qm", "not a translation\n"));
  Translations translations(resources.path(), {"fr", "de"});
  EXPECT_EQ(translations.file(), "");
  EXPECT_EQ(openAllFilesFilter(), "All files (*)");
}

using GermanDesktopTest = DesktopTest;

TEST_F(GermanDesktopTest, WindowsMenusAndAlertsSpeakTheUsersLanguage) {
  REQUIRE_BUILT_TRANSLATIONS();
  ASSERT_TRUE(copyFile(kBuiltGerman, bundle.resourcePath + "/translations/unfurl_de.qm"));
  ScopedLanguage german("de_DE.UTF-8");
  start(markingFilesConfig());
  EXPECT_EQ(frontEnd().translations().file(), bundle.resourcePath + "/translations/unfurl_de.qm");

  MainWindow& main = frontEnd().mainWindow();
  ASSERT_FALSE(main.menuBar()->actions().isEmpty());
  EXPECT_EQ(main.menuBar()->actions().front()->text().toStdString(), "&Datei");
  EXPECT_EQ(main.openAction()->text().toStdString(), "Ö&ffnen…");
  EXPECT_EQ(main.quitAction()->text().toStdString(), "&Beenden");
  EXPECT_EQ(main.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q)) << "the keys stay";
  EXPECT_EQ(frontEnd().preferencesWindow().windowTitle().toStdString(), "Unfurl: Einstellungen");
  EXPECT_EQ(frontEnd().errorWindow().windowTitle().toStdString(), "Unfurl: Fehler");
  EXPECT_EQ(frontEnd().progress().window().cancelButton()->text().toStdString(), "Abbrechen");
  EXPECT_EQ(frontEnd().infoPanel().model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
            "Endung");
  EXPECT_EQ(archiveNameFilters({"zip"}).join(QStringLiteral(" | ")).toStdString(),
            "Archive (*.zip) | Alle Dateien (*)");
  // German has its own plural forms.
  for (auto [count, text] : {std::pair{1, "a und 1 weitere Datei werden komprimiert"},
                             std::pair{3, "a und 3 weitere Dateien werden komprimiert"}}) {
    QString format =
        QCoreApplication::translate("unfurl::desktop::DesktopFrontEnd", "Compressing %1 and %n more", nullptr, count);
    EXPECT_EQ(formatText(format, {"a"}), text);
  }
  // Object names stay as they are: tests and styles find widgets by them.
  EXPECT_EQ(frontEnd().preferencesWindow().objectName().toStdString(), "preferencesWindow");

  std::string unknown = makeFile("b.unknown");
  frontEnd().alerts().setUnattended(true);
  frontEnd().submit(Request{{unknown}, {}, {}, {}, false});
  std::string expected = "Kein Archivtyp passt zum Namen von " + unknown + ", die Datei wurde daher nicht geöffnet.";
  ASSERT_TRUE(runUntil([&] { return err.str().find(expected) != std::string::npos; })) << err.str();
}

TEST_F(GermanDesktopTest, WithoutATranslationTheTextsStayEnglish) {
  ScopedLanguage german("de_DE.UTF-8");
  start();
  EXPECT_EQ(frontEnd().translations().file(), "");
  EXPECT_EQ(frontEnd().mainWindow().openAction()->text().toStdString(), "&Open…");
  EXPECT_EQ(frontEnd().preferencesWindow().windowTitle().toStdString(), "Unfurl: Preferences");
}

// --- The shipped translations --------------------------------------------

struct Message {
  QString context;
  QString source;
  bool numerus = false;
  bool finished = true;
  QStringList translations;  ///< one, or one per plural form
};

std::vector<Message> readTs(const std::string& path, QString* language) {
  std::vector<Message> messages;
  QFile file(pathToQString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  QXmlStreamReader xml(&file);
  QString context;
  Message message;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == u"TS") {
        *language = xml.attributes().value(QStringLiteral("language")).toString();
      } else if (xml.name() == u"name") {
        context = xml.readElementText();
      } else if (xml.name() == u"message") {
        message = Message{context, {}, xml.attributes().value(QStringLiteral("numerus")) == u"yes", true, {}};
      } else if (xml.name() == u"source") {
        message.source = xml.readElementText();
      } else if (xml.name() == u"translation") {
        QStringView type = xml.attributes().value(QStringLiteral("type"));
        message.finished = type.isEmpty();
        if (!message.numerus) message.translations << xml.readElementText();
      } else if (xml.name() == u"numerusform") {
        message.translations << xml.readElementText();
      }
    } else if (xml.isEndElement() && xml.name() == u"message") {
      messages.push_back(message);
    }
  }
  EXPECT_FALSE(xml.hasError()) << path << ": " << xml.errorString().toStdString();
  return messages;
}

std::vector<std::string> shippedTranslations() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kTranslationSources, error)) {
    if (entry.path().extension() == ".ts") files.push_back(entry.path().string());
  }
  return files;
}

/// The placeholders of a text ("%1", "%n", "%@") and whether it has a
/// keyboard mnemonic ("&F"; "&&" is a literal ampersand).
std::multiset<QString> markers(const QString& text) {
  std::multiset<QString> found;
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    QChar next = text[i + 1];
    if (text[i] == u'%' && (next.isDigit() || next == u'n' || next == u'@')) {
      found.insert(text.mid(i, 2));
      ++i;
    } else if (text[i] == u'&') {
      if (next != u'&') found.insert(QStringLiteral("&"));
      ++i;
    }
  }
  return found;
}

std::string describe(const std::multiset<QString>& set) {
  std::string text;
  for (const QString& item : set) text += (text.empty() ? "" : " ") + item.toStdString();
  return "{" + text + "}";
}

TEST(ShippedTranslationsTest, EveryMessageIsTranslatedWithTheSamePlaceholders) {
  std::vector<std::string> files = shippedTranslations();
  ASSERT_FALSE(files.empty()) << "no .ts files in " << kTranslationSources;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    QString language;
    std::vector<Message> messages = readTs(path, &language);
    EXPECT_FALSE(messages.empty());
    EXPECT_EQ("unfurl_" + language.toStdString() + ".ts", std::filesystem::path(path).filename().string())
        << "the file's language attribute does not match its name";
    for (const Message& message : messages) {
      std::string where = message.context.toStdString() + " \"" + message.source.toStdString() + "\"";
      EXPECT_TRUE(message.finished) << where << " is not translated yet";
      ASSERT_FALSE(message.translations.isEmpty()) << where;
      for (const QString& translation : message.translations) {
        EXPECT_FALSE(translation.isEmpty()) << where << " has an empty translation";
        EXPECT_EQ(describe(markers(translation)), describe(markers(message.source)))
            << where << " is translated as \"" << translation.toStdString() << "\"";
      }
    }
  }
}

TEST(ShippedTranslationsTest, EachTranslationHoldsExactlyTheTextsOfTheCode) {
#ifndef UNFURL_LUPDATE
  GTEST_SKIP() << "lupdate (Debian: qt6-l10n-tools) was not found, so the texts of the code cannot be listed";
#else
  // lupdate lists the texts of the code in a fresh file.
  unfurl::test::TempDir dir("unfurl-lupdate");
  std::string fresh = dir / "fresh.ts";
  unfurl::test::ProcessResult run = unfurl::test::runProcess(
      {UNFURL_LUPDATE, "-silent", "-locations", "none", "-I", std::string(UNFURL_SOURCE_DIR) + "/src",
       std::string(UNFURL_SOURCE_DIR) + "/src/platform/desktop", "-ts", fresh});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  QString language;
  std::set<std::pair<QString, QString> > inCode;
  for (const Message& message : readTs(fresh, &language)) inCode.insert({message.context, message.source});
  ASSERT_FALSE(inCode.empty()) << "lupdate found no texts in the code";

  for (const std::string& path : shippedTranslations()) {
    SCOPED_TRACE(path);
    std::set<std::pair<QString, QString> > shipped;
    for (const Message& message : readTs(path, &language)) shipped.insert({message.context, message.source});
    std::string problems;
    for (const auto& [context, source] : inCode) {
      if (!shipped.count({context, source}))
        problems += "  not translated: " + context.toStdString() + " \"" + source.toStdString() + "\"\n";
    }
    for (const auto& [context, source] : shipped) {
      if (!inCode.count({context, source}))
        problems += "  no longer in the code: " + context.toStdString() + " \"" + source.toStdString() + "\"\n";
    }
    EXPECT_TRUE(problems.empty()) << problems
                                  << "(the build target unfurl_update_translations brings the .ts files up to date)";
  }
#endif
}

}  // namespace
}  // namespace unfurl::desktop::test
