// The desktop's own texts in another language: its windows and alerts read
// the bundle's strings tables in the user's language, nothing changes
// without a table of that language, Qt's own dialogs follow the same
// language through Qt's catalogue, and every window walked in German holds
// no English word.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "desktop/compress_dialog.h"
#include "desktop/file_panels.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/translations.h"
#include "foundation/file_manager.h"
#include "gui_support.h"
#include "support/process.h"

namespace unfurl::desktop::test {
namespace {

// Creates the target's directory first, because copy_file does not make missing parents. Both
// calls report through the error code, so a failure comes back as false instead of an exception
// and callers have to assert on it. An existing target is overwritten.
bool copyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), error);
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

// Points into the source tree, so the tests read the table that ships and a changed German text
// shows up here.
const std::string kShippedGerman = std::string(UNFURL_SOURCE_DIR) + "/resources/de.lproj/Localizable.strings";

// --- Filling texts in --------------------------------------------------

using LocalizedStringTest = DesktopTest;

TEST_F(LocalizedStringTest, PutsArgumentsInByteForByteAndInOnePass) {
  // The test writes a table of its own, so the expected strings below depend on these entries and
  // not on the wording of the shipped texts.
  bundle.writeResource("en.lproj/Localizable.strings",
                       "\"One\" = \"Unpacking %@\";\n\"Two\" = \"%@, then %@\";\n\"Percent\" = \"100%% of %@%%\";\n"
                       "\"Quoted\" = \"„%@“\";\n\"Raw\" = \"Unfurl version %@\";\n");
  struct Case {
    const char* key;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // A marker inside an argument survives, so inserted text is not scanned again: "x %@ %2" stays
  // as it is. A marker with no argument left becomes empty, giving "only, then ". A doubled
  // percent sign turns into one, so "100%% of %@%%" with "ü" gives "100% of ü%".
  const std::vector<Case> cases = {
      {"One", {"a.zip"}, "Unpacking a.zip"},
      // A file name is not UTF-8 and may hold a marker of its own.
      {"One", {"/tmp/x %@ %2 \xff\xfe.bin"}, "Unpacking /tmp/x %@ %2 \xff\xfe.bin"},
      {"Two", {"first", "second"}, "first, then second"},
      {"Two", {"only"}, "only, then "},
      {"Percent", {"ü"}, "100% of ü%"},
      {"Quoted", {"é"}, "„é“"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The arguments are passed as a braced list, whose length is fixed when compiling, so the two
    // lengths need two calls. Each case must therefore have one or two arguments; with none, the
    // second branch would read past the end of the vector.
    std::string result = c.arguments.size() == 1 ? localizedString(c.key, {c.arguments[0]})
                                                 : localizedString(c.key, {c.arguments[0], c.arguments[1]});
    EXPECT_EQ(result, c.expected) << unfurl::test::printable(result);
  }
  // Without arguments the text is as the table has it: the controller
  // fills the version line's "%@" itself.
  EXPECT_EQ(localizedText("Raw").toStdString(), "Unfurl version %@");
  // A key no table has shows as itself, never as nothing.
  EXPECT_EQ(localizedText("NoSuchKey").toStdString(), "NoSuchKey");
}

using AlertTextTest = DesktopTest;

TEST_F(AlertTextTest, AnUnmatchedFileIsNamedWithItsOwnBytes) {
  start(markingFilesConfig());
  std::string odd = makeFile("b %2 \xff.unknown");
  // Makes the alert's text readable from err, where the wait below looks for it. The name holds
  // both a marker-like "%2" and a byte that is not UTF-8, so a detour through QString or a second
  // round of filling in would change it and the search would fail.
  frontEnd().alerts().setUnattended(true);
  frontEnd().submit(Request{{odd}, {}, {}, {}, false});
  std::string expected = "No archive type matches the name of " + odd + ", so it was not opened.";
  ASSERT_TRUE(runUntil([&] { return err.str().find(expected) != std::string::npos; }))
      << unfurl::test::printable(err.str());
}

// --- Qt's own catalogue ---------------------------------------------------

/// A text of Qt's own standard buttons, as Qt's dialogs show it.
std::string qtCancelButton() {
  // Built anew on each call and never shown, so the text comes from the translators installed at
  // that moment. The result is a copy and outlives the box.
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  return box.button(QDialogButtonBox::Cancel)->text().toStdString();
}

TEST(TranslationsTest, QtsOwnTextsFollowTheFirstPreferredLanguageThatHasATable) {
  unfurl::test::TempDir resources("unfurl-translations");
  ASSERT_TRUE(copyFile(kShippedGerman, resources / "de.lproj/Localizable.strings"));
  // An existing fr.lproj directory is not enough to select French; the cases below expect it to be
  // passed over because it lacks a strings table.
  ASSERT_TRUE(std::filesystem::create_directories(resources / "fr.lproj"));  // no table in it
  struct Case {
    std::vector<std::string> languages;
    std::string language;
  };
  // The list is read in order of preference. {"fr_FR", "fr", "de"} ends at German, since French
  // has no table. {"en_GB", "en", "de"} gives the empty language although the German table is
  // there: English comes first and needs no translation. An empty list also means English.
  for (const Case& c : {Case{{"de_AT", "de"}, "de"}, Case{{"fr_FR", "fr", "de"}, "de"}, Case{{"fr_FR", "fr"}, ""},
                        Case{{"en_GB", "en", "de"}, ""}, Case{{}, ""}}) {
    SCOPED_TRACE(c.languages.empty() ? std::string("no language") : c.languages.front());
    // Lives for one round of the loop. Its destruction has to take Qt's translation away again,
    // otherwise "Abbrechen" from a German case would leak into the next case that expects
    // "Cancel".
    Translations translations(resources.path(), c.languages);
    EXPECT_EQ(translations.language(), c.language);
    // Qt's catalogues: Debian's qt6-translations-l10n, which the test set
    // installs.
    EXPECT_EQ(translations.qtCatalogueInstalled(), !c.language.empty());
    EXPECT_EQ(qtCancelButton(), c.language.empty() ? "Cancel" : "Abbrechen");
  }
  EXPECT_EQ(qtCancelButton(), "Cancel") << "English again once the object is gone";
}

using GermanDesktopTest = DesktopTest;

TEST_F(GermanDesktopTest, WindowsMenusAndAlertsSpeakTheUsersLanguage) {
  // The table and the locale are both in place before start(), so the front end finds them when it
  // comes up. The locale object stays alive to the end of the test.
  ASSERT_TRUE(copyFile(kShippedGerman, bundle.resourcePath + "/de.lproj/Localizable.strings"));
  ScopedLanguage german("de_DE.UTF-8");
  start(markingFilesConfig());
  EXPECT_EQ(frontEnd().translations().language(), "de");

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
  for (auto [files, text] :
       {std::pair{std::vector<std::string>{"/d/a"}, "a komprimieren"},
        std::pair{std::vector<std::string>{"/d/a", "/d/b"}, "a und 1 weiteres Objekt komprimieren"},
        std::pair{std::vector<std::string>{"/d/a", "/d/b", "/d/c", "/d/e"}, "a und 3 weitere Objekte komprimieren"}}) {
    // The title names the first file without its directory and counts the others, so n files give
    // n - 1: two files give "1 weiteres Objekt", four give "3 weitere Objekte". A single file has
    // no count at all.
    CompressDialog dialog(files, {ArchiveKind{"zip", ".zip"}});
    EXPECT_EQ(dialog.windowTitle().toStdString(), text);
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
  // The same locale as in the test above, but no German table is copied into the bundle. That is
  // the only difference in setup that matters here, and it leaves language() empty.
  ScopedLanguage german("de_DE.UTF-8");
  start();
  EXPECT_EQ(frontEnd().translations().language(), "");
  EXPECT_EQ(frontEnd().mainWindow().openAction()->text().toStdString(), "&Open…");
  EXPECT_EQ(frontEnd().preferencesWindow().windowTitle().toStdString(), "Unfurl: Preferences");
}

// --- Every window, walked ------------------------------------------------

namespace walk {

/// Where a text is shown ("preferencesWindow/QCheckBox#Debug.text") and the
/// text.
using Texts = std::map<std::string, std::string>;

// Empty texts get no entry, so a text that is set in one language and empty in the other later
// shows up as a path missing from one map. A path holds one text: a second one added under it
// replaces the first.
void add(Texts& texts, const std::string& where, const QString& text) {
  if (!text.isEmpty()) texts[where] = text.toStdString();
}

// Declared ahead because menus and actions call each other: a menu lists actions, and an action
// may open a submenu.
void collectActions(Texts& texts, const std::string& where, const QList<QAction*>& actions);

void collectMenu(Texts& texts, const std::string& where, QMenu* menu) {
  add(texts, where + ".title", menu->title());
  collectActions(texts, where, menu->actions());
}

void collectActions(Texts& texts, const std::string& where, const QList<QAction*>& actions) {
  int index = 0;
  for (QAction* action : actions) {
    // The number is taken before separators are skipped, so they use one up: text, separator, text
    // gives action[0] and action[2]. The paths stay comparable between languages as long as the
    // actions come in the same order.
    std::string at = where + "/action[" + std::to_string(index++) + "]";
    if (action->isSeparator()) continue;
    add(texts, at + ".text", action->text());
    // QAction derives a tool tip from its text when none was set, so this entry is often filled
    // even for actions without a tool tip of their own.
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

// Adds the widget's own texts, then descends into its children, extending the path at each level.
// The casts are separate tests that give null for other classes. For input fields only the
// placeholder is taken, since their contents are data and not the program's words.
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
  // text() is the filled-in form, such as "40%", and not the format string with its markers.
  if (auto* bar = qobject_cast<QProgressBar*>(widget)) add(texts, where + ".format", bar->text());
  if (auto* status = qobject_cast<QStatusBar*>(widget)) add(texts, where + ".message", status->currentMessage());
  // Section titles come from the model, so the header need not be on screen. isHidden() is true
  // only for a header hidden explicitly, and such a header is left out because the user never sees
  // its titles.
  if (auto* header = qobject_cast<QHeaderView*>(widget); header != nullptr && header->model() != nullptr &&
                                                          !header->isHidden()) {
    int count = header->orientation() == Qt::Horizontal ? header->model()->columnCount() : header->model()->rowCount();
    for (int i = 0; i < count; ++i) {
      add(texts, where + ".section[" + std::to_string(i) + "]",
          header->model()->headerData(i, header->orientation(), Qt::DisplayRole).toString());
    }
  }
  // A header is an item view as well and reaches this point too; the lookup by object name is what
  // keeps its cells out.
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
  // A menu's title and actions go through collectMenu; calling collectActions as well would only
  // repeat them. A menu that is also a child widget can be collected twice, once through the
  // action that opens it and once here, under different paths.
  if (auto* menu = qobject_cast<QMenu*>(widget)) {
    collectMenu(texts, where, menu);
  } else {
    collectActions(texts, where, widget->actions());
  }
  // Counts unnamed children per class, giving QLabel[0], QLabel[1] and so on. Named children
  // become QLabel#name and use up no number. Unnamed ones are matched between languages by
  // creation order alone.
  std::map<std::string, int> seen;
  // Direct children only, because the recursion visits the deeper ones; a full search would walk
  // them again at every level under wrong paths.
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
  // Captures word by reference, so word has to be set from the current run of letters before each
  // call.
  auto isWord = [&] { return word.size() >= 2 && !sameInEveryLanguage.count(word); };
  QString all = QString::fromStdString(text);
  for (const QString& token : all.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    // A path, a pattern, a placeholder, an option, a file's name.
    static const QRegularExpression fileName(QStringLiteral("\\w\\.\\w"));
    // One such sign drops the whole token. The file name pattern needs a word character on both
    // sides of the dot: "a.slow" is dropped, while "opened." at the end of a sentence is still
    // examined.
    if (token.contains(u'/') || token.contains(u'*') || token.contains(u'%') || token.startsWith(u'.') ||
        token.startsWith(u'-') || token.contains(fileName)) {
      continue;
    }
    QString letters;
    for (QChar c : token) {
      if (c.isLetter()) {
        // A mnemonic's "&" is skipped without ending the run, so "Schl&ießen" is read as
        // "Schließen". Any other sign that is not a letter ends it: "Unfurl:" yields "Unfurl".
        letters += c;
      } else if (c != u'&') {
        word = letters.toStdString();
        if (isWord()) return true;
        letters.clear();
      }
    }
    // The last run in a token has no sign after it to end it, so it is checked here.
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
    // The second argument defines the archive type "tar", which the request for the save panel
    // below names. Both calls of this method run the same steps in the same order, so that the
    // paths of the two languages match.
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
    // Fills the windows before they are walked, so that texts appearing only with content are
    // collected. The arguments are paths, which holdsAWord passes over, so they do not count as
    // untranslated.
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
      // A window with a parent is reached as a child in its parent's walk. One without an object
      // name has no stable path by which the two languages could be compared.
      if (window->parentWidget() != nullptr || walked.count(window) || window->objectName().isEmpty()) continue;
      walk::collectWidget(texts, window->objectName().toStdString(), window);
    }

    // Qt's own dialogs, through the program's requests.
    bool dialogWalked = false;
    // The handler is set before the action is triggered, so it is ready when the dialog appears.
    // It has to close the dialog itself, or the application would stay busy and the wait below
    // would fail.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      walk::collectWidget(texts, "open panel", dialog);
      dialogWalked = true;
      dialog->reject();
    });
    frontEnd().mainWindow().openAction()->trigger();
    // Both conditions are needed: the flag is set while the dialog is still open, and busy() alone
    // could be false before the request has begun. The handler writes to a local variable by
    // reference, so the method must not run ahead of it.
    EXPECT_TRUE(runUntil([&] { return dialogWalked && !frontEnd().application().busy(); }));

    bool saveWalked = false;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      walk::collectWidget(texts, "save panel", dialog);
      saveWalked = true;
      dialog->reject();
    });
    // Names the type but leaves the next field empty, which brings up the save panel. The request
    // for the compress dialog further down leaves both empty and sets the last flag instead.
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
    // Walked from a callback while the window is visible, since after the wait the run is over.
    // The separate prefix keeps these texts apart from those of the idle window, collected earlier
    // as "progress".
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
  // The shipped strings tables, for all the texts.
  for (const char* language : {"en", "de"}) {
    std::string table = std::string(language) + ".lproj/Localizable.strings";
    ASSERT_TRUE(copyFile(std::string(UNFURL_SOURCE_DIR) + "/resources/" + table, bundle.resourcePath + "/" + table));
  }
  const walk::Texts english = showEverything("en_US.UTF-8");
  const walk::Texts german = showEverything("de_DE.UTF-8");
  // Guards against an empty success: if the walk collected next to nothing, the comparisons below
  // would find no fault.
  ASSERT_GT(english.size(), 40u) << "the walk found almost nothing";

  // Findings are gathered and reported together at the end, so one run lists every text concerned
  // and not just the first.
  std::string untranslated, unmatched;
  for (const auto& [where, text] : german) {
    // Equal texts alone are no failure. "OK" is the same in both languages and holds no word by
    // the walk's rules, whereas "Preferences" in both maps would be reported. A path missing from
    // the English map means the windows themselves differ.
    auto it = english.find(where);
    if (it == english.end()) {
      unmatched += "  only in German: " + where + " \"" + text + "\"\n";
    } else if (it->second == text && walk::holdsAWord(text) && text.find(bundle.root) == std::string::npos) {
      // (A text with the test's own directory in it is a path or command
      // the test made.)
      untranslated += "  " + where + ": \"" + text + "\"\n";
    }
  }
  // The loop above goes through the German map only, so paths found just in English need this
  // second pass.
  for (const auto& [where, text] : english) {
    if (!german.count(where)) unmatched += "  only in English: " + where + " \"" + text + "\"\n";
  }
  EXPECT_TRUE(untranslated.empty())
      << "shown in English in a German session:\n"
      << untranslated
      << "(the program's texts go through the strings tables, resources/<language>.lproj; "
         "Qt's own come from Qt's translations, Debian: qt6-translations-l10n)";
  EXPECT_TRUE(unmatched.empty()) << "the windows differ between the languages:\n" << unmatched;
}

TEST(HoldsAWordTest, TellsWordsFromNamesPathsAndPatterns) {
  struct Case {
    const char* text;
    bool word;
  };
  // In "*.tar.gz archive" the pattern is dropped but "archive" still counts. "/tmp/a b/c.zip"
  // splits at the space into two tokens, each with a slash, so nothing remains. In "a.slow –
  // Unfurl" the file name is dropped, the dash has no letters and the last word is exempt.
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
