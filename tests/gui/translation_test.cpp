// The desktop's own texts in another language: the translation the build
// compiles is loaded for the user's language and shows in the windows and
// alerts, nothing changes without one, and every shipped .ts translates
// each text of the code with the same placeholders.
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QXmlStreamReader>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "gui_support.h"
#include "desktop/compress_dialog.h"
#include "desktop/file_panels.h"
#include "desktop/qt_text.h"
#include "desktop/translations.h"
#include "foundation/file_manager.h"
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
  ASSERT_TRUE(writeContentsToFile(resources / "translations/unfurl_de.qm", "not a translation\n").ok());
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
       std::string(UNFURL_SOURCE_DIR) + "/src/desktop", "-ts", fresh});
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

// --- Every window, walked ------------------------------------------------

namespace walk {

/// Where a text is shown ("preferencesWindow/QCheckBox#Debug.text") and the
/// text.
using Texts = std::map<std::string, std::string>;

void add(Texts& texts, const std::string& where, const QString& text) {
  if (!text.isEmpty()) texts[where] = text.toStdString();
}

void collectActions(Texts& texts, const std::string& where, const QList<QAction*>& actions);

void collectMenu(Texts& texts, const std::string& where, QMenu* menu) {
  add(texts, where + ".title", menu->title());
  collectActions(texts, where, menu->actions());
}

void collectActions(Texts& texts, const std::string& where, const QList<QAction*>& actions) {
  int index = 0;
  for (QAction* action : actions) {
    std::string at = where + "/action[" + std::to_string(index++) + "]";
    if (action->isSeparator()) continue;
    add(texts, at + ".text", action->text());
    add(texts, at + ".toolTip", action->toolTip());
    add(texts, at + ".statusTip", action->statusTip());
    if (action->menu() != nullptr) collectMenu(texts, at + "/menu", action->menu());
  }
}

/// The columns of item views that hold the program's own words (the rest
/// of the cells are data: extensions, tool names, file names).
const std::map<QString, std::vector<int>>& wordColumns() {
  static const std::map<QString, std::vector<int>> columns = {
      {QStringLiteral("infoTableView"), {2}},     // installed: yes, no
      {QStringLiteral("requestListView"), {0, 2}},  // what was asked ("Unpack a.zip"), its outcome
  };
  return columns;
}

void collectWidget(Texts& texts, const std::string& where, QWidget* widget) {
  if (widget->isWindow()) add(texts, where + ".windowTitle", widget->windowTitle());
  add(texts, where + ".toolTip", widget->toolTip());
  add(texts, where + ".whatsThis", widget->whatsThis());
  add(texts, where + ".statusTip", widget->statusTip());
  add(texts, where + ".accessibleName", widget->accessibleName());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(texts, where + ".text", button->text());
  if (auto* label = qobject_cast<QLabel*>(widget)) add(texts, where + ".text", label->text());
  if (auto* field = qobject_cast<QLineEdit*>(widget)) add(texts, where + ".placeholder", field->placeholderText());
  if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) add(texts, where + ".placeholder", text->placeholderText());
  if (auto* group = qobject_cast<QGroupBox*>(widget)) add(texts, where + ".title", group->title());
  if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i) add(texts, where + ".tab[" + std::to_string(i) + "]", tabs->tabText(i));
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    for (int i = 0; i < combo->count(); ++i) add(texts, where + ".item[" + std::to_string(i) + "]", combo->itemText(i));
  }
  if (auto* bar = qobject_cast<QProgressBar*>(widget)) add(texts, where + ".format", bar->text());
  if (auto* status = qobject_cast<QStatusBar*>(widget)) add(texts, where + ".message", status->currentMessage());
  if (auto* header = qobject_cast<QHeaderView*>(widget); header != nullptr && header->model() != nullptr &&
                                                          !header->isHidden()) {
    int count = header->orientation() == Qt::Horizontal ? header->model()->columnCount() : header->model()->rowCount();
    for (int i = 0; i < count; ++i) {
      add(texts, where + ".section[" + std::to_string(i) + "]",
          header->model()->headerData(i, header->orientation(), Qt::DisplayRole).toString());
    }
  }
  if (auto* view = qobject_cast<QAbstractItemView*>(widget); view != nullptr && view->model() != nullptr) {
    auto it = wordColumns().find(view->objectName());
    if (it != wordColumns().end()) {
      for (int column : it->second) {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
          add(texts, where + ".cell[" + std::to_string(row) + "," + std::to_string(column) + "]",
              view->model()->index(row, column).data(Qt::DisplayRole).toString());
        }
      }
    }
  }
  if (auto* menu = qobject_cast<QMenu*>(widget)) {
    collectMenu(texts, where, menu);
  } else {
    collectActions(texts, where, widget->actions());
  }
  std::map<std::string, int> seen;
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    std::string name = child->metaObject()->className();
    if (!child->objectName().isEmpty()) {
      name += "#" + child->objectName().toStdString();
    } else {
      name += "[" + std::to_string(seen[name]++) + "]";
    }
    collectWidget(texts, where + "/" + name, child);
  }
}

/// Whether a text holds a word of a language: a run of two letters or
/// more, outside paths, patterns, placeholders and the names that are the
/// same in every language.
bool holdsAWord(const std::string& text) {
  // (The IEC units are the same in German; French writes Kio, Mio, Gio.)
  static const std::set<std::string> sameInEveryLanguage = {"Unfurl", "OK", "Name", "Computer", "Debug",
                                                            "RunTask", "KiB", "MiB", "GiB"};
  std::string word;
  auto isWord = [&] { return word.size() >= 2 && !sameInEveryLanguage.count(word); };
  QString all = QString::fromStdString(text);
  for (const QString& token : all.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    // A path, a pattern, a placeholder, an option, a file's name.
    static const QRegularExpression fileName(QStringLiteral("\\w\\.\\w"));
    if (token.contains(u'/') || token.contains(u'*') || token.contains(u'%') || token.startsWith(u'.') ||
        token.startsWith(u'-') || token.contains(fileName)) {
      continue;
    }
    QString letters;
    for (QChar c : token) {
      if (c.isLetter()) {
        letters += c;
      } else if (c != u'&') {
        word = letters.toStdString();
        if (isWord()) return true;
        letters.clear();
      }
    }
    word = letters.toStdString();
    if (isWord()) return true;
  }
  return false;
}

}  // namespace walk

class GermanWindowsTest : public DesktopTest {
 protected:
  /// Brings up every window, the open panel, an alert and the progress
  /// window, in the language of `locale`, and collects what they show.
  walk::Texts showEverything(const char* locale) {
    ScopedLanguage language(locale);
    start(markingFilesConfig(),
          R"({ tar = { file_extension = .tar; command = "echo %%SOURCE_FILES_WITHOUT_PATHS%% > %%DESTINATION_FILE_WITH_PATH%%"; }; })");
    walk::Texts texts;
    // The windows every run has; a window of the front end not named here
    // is walked too.
    const std::vector<std::pair<std::string, QWidget*>> windows = {
        {"main", &frontEnd().mainWindow()},
        {"preferences", &frontEnd().preferencesWindow()},
        {"supported types", &frontEnd().infoPanel()},
        {"error", &frontEnd().errorWindow()},
        {"debug", &frontEnd().debugWindow()},
        {"progress", &frontEnd().progress().window()},
    };
    controller().showInfoPanel();
    controller().showFailure("/tmp/x", "/tmp/y");
    controller().showTrace("/bin/true");
    frontEnd().mainWindow().preferencesAction()->trigger();
    std::set<QWidget*> walked;
    for (const auto& [name, window] : windows) {
      walk::collectWidget(texts, name, window);
      walked.insert(window);
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->parentWidget() != nullptr || walked.count(window) || window->objectName().isEmpty()) continue;
      walk::collectWidget(texts, window->objectName().toStdString(), window);
    }

    // Qt's own dialogs, through the program's requests.
    bool dialogWalked = false;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      walk::collectWidget(texts, "open panel", dialog);
      dialogWalked = true;
      dialog->reject();
    });
    frontEnd().mainWindow().openAction()->trigger();
    EXPECT_TRUE(runUntil([&] { return dialogWalked && !frontEnd().application().busy(); }));

    bool saveWalked = false;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      walk::collectWidget(texts, "save panel", dialog);
      saveWalked = true;
      dialog->reject();
    });
    frontEnd().submit(Request{{makeFile("notes")}, "tar", std::nullopt, {}, false});
    EXPECT_TRUE(runUntil([&] { return saveWalked && !frontEnd().application().busy(); }));

    bool compressWalked = false;
    whenModal<CompressDialog>([&](CompressDialog* dialog) {
      walk::collectWidget(texts, "compress dialog", dialog);
      compressWalked = true;
      dialog->reject();
    });
    frontEnd().submit(Request{{makeFile("notes")}, std::nullopt, std::nullopt, {}, false, false, true});
    EXPECT_TRUE(runUntil([&] { return compressWalked && !frontEnd().application().busy(); }));

    bool alertWalked = false;
    whenModal<QMessageBox>([&](QMessageBox* box) {
      walk::collectWidget(texts, "alert", box);
      alertWalked = true;
      box->buttons().front()->click();
    });
    frontEnd().submit(Request{{makeFile("b.unknown")}, {}, {}, {}, false});
    EXPECT_TRUE(runUntil([&] { return alertWalked && !frontEnd().application().busy(); }));

    // The progress window of a real run.
    bool progressWalked = false;
    whenReady([&] { return frontEnd().progress().window().isVisible(); },
              [&] {
                walk::collectWidget(texts, "progress while running", &frontEnd().progress().window());
                progressWalked = true;
              });
    frontEnd().submit(Request{{makeFile("a.slow")}, {}, {}, {}, false});
    EXPECT_TRUE(runUntil([&] { return progressWalked && !frontEnd().application().busy(); }));
    // The main window again, now that it has requests to list.
    walk::collectWidget(texts, "main after requests", &frontEnd().mainWindow());
    return texts;
  }
};

TEST_F(GermanWindowsTest, EveryTextOfEveryWindowIsGerman) {
  REQUIRE_BUILT_TRANSLATIONS();
  ASSERT_TRUE(copyFile(kBuiltGerman, bundle.resourcePath + "/translations/unfurl_de.qm"));
  // The shipped strings tables, for the controller's texts (titles, alerts).
  for (const char* language : {"en", "de"}) {
    std::string table = std::string(language) + ".lproj/Localizable.strings";
    ASSERT_TRUE(copyFile(std::string(UNFURL_SOURCE_DIR) + "/resources/" + table, bundle.resourcePath + "/" + table));
  }
  const walk::Texts english = showEverything("en_US.UTF-8");
  const walk::Texts german = showEverything("de_DE.UTF-8");
  ASSERT_GT(english.size(), 40u) << "the walk found almost nothing";

  std::string untranslated, unmatched;
  for (const auto& [where, text] : german) {
    auto it = english.find(where);
    if (it == english.end()) {
      unmatched += "  only in German: " + where + " \"" + text + "\"\n";
    } else if (it->second == text && walk::holdsAWord(text) && text.find(bundle.root) == std::string::npos) {
      // (A text with the test's own directory in it is a path or command
      // the test made.)
      untranslated += "  " + where + ": \"" + text + "\"\n";
    }
  }
  for (const auto& [where, text] : english) {
    if (!german.count(where)) unmatched += "  only in English: " + where + " \"" + text + "\"\n";
  }
  EXPECT_TRUE(untranslated.empty()) << "shown in English in a German session:\n"
                                    << untranslated
                                    << "(the program's texts go through tr() and resources/translations/unfurl_de.ts, "
                                       "or the strings tables; Qt's own come from Qt's translations, Debian: "
                                       "qt6-translations-l10n)";
  EXPECT_TRUE(unmatched.empty()) << "the windows differ between the languages:\n" << unmatched;
}

TEST(HoldsAWordTest, TellsWordsFromNamesPathsAndPatterns) {
  struct Case {
    const char* text;
    bool word;
  };
  for (const Case& c : {Case{"&Quit", true}, Case{"Unfurl", false}, Case{"Unfurl: Debug", false},
                        Case{"/tmp/a b/c.zip", false}, Case{"*.tar.gz archive", true}, Case{"1:05", false},
                        Case{"—", false}, Case{"Schl&ießen", true}, Case{"yes", true}, Case{"%1 / %2", false},
                        Case{"OK", false}, Case{"a.slow – Unfurl", false}, Case{"Could not be opened.", true}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(walk::holdsAWord(c.text), c.word);
  }
}

}  // namespace
}  // namespace unfurl::desktop::test
