// The supported-types panel: its rows, its showing and the table's data
// source with its range check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infopanel/installed_tools.h"
#include "foundation/assertion_handler.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"
#include "utils/array_data_source.h"
#include "utils/color.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::ElementsAre;

// An expected row, holding exactly these three keys. Rows are compared whole, so an additional key
// in a real row would fail the comparison.
PlistValue row(const char* extension, const char* tools, const char* comment) {
  return PlistValue(PlistDictionary{{"extensions", extension}, {"tools", tools}, {"comments", comment}});
}

class InfoPanelTest : public ::testing::Test {
 protected:
  // Writes the lists before the front end is started, since start-up reads them. Without comments,
  // no table is written and the bundle keeps what it has.
  ApplicationDelegate& start(const std::string& filesConfig, const std::string& comments = "") {
    bundle_.writeResource("filesConfig.plist", filesConfig);
    if (!comments.empty()) bundle_.writeResource("en.lproj/filesConfigComments.strings", comments);
    ui_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    // Stands in for the text of the panel's window; showInfoPanel puts the version in place of the
    // %@.
    ui_->infoPanelTextField.text = "Version %@ here";
    return ui_->start();
  }

  TestBundle bundle_;
  // Declared after bundle_ and so destroyed before it: the front end is gone by the time the
  // bundle goes.
  std::unique_ptr<RecordingFrontEnd> ui_;
};

TEST_F(InfoPanelTest, RowsFollowTheListWithToolsAndComments) {
  ApplicationDelegate& c = start(R"((
      { file_extension = (.tar.gz, .tgz); command = x; wrapped_programs = (tar, gzip);
        Comments = { .tar.gz = "gzip'd tar"; }; },
      { file_extension = .zip; command = x; wrapped_programs = unzip; Comments = "Zip archive"; },
      { file_extension = (.a, .b); command = x; Comments = "shared"; },
      { file_extension = .lz; command = x; Comments = { .lz = "lzip"; }; },
      { file_extension = .zip; command = x; }
  ))");
  // One row per extension, in the order of the list. A comment given as a text goes to each
  // extension of its entry (.a and .b), one given as a dictionary goes by extension, so .tgz gets
  // none. The second .zip keeps its own row; duplicates are not merged.
  EXPECT_THAT(c.infoAboutSupportedFileExtensions(),
              ElementsAre(row(".tar.gz", "tar,gzip", "gzip'd tar"), row(".tgz", "tar,gzip", ""),
                          row(".zip", "unzip", "Zip archive"), row(".a", "", "shared"), row(".b", "", "shared"),
                          row(".lz", "", "lzip"), row(".zip", "", "")));
}

TEST_F(InfoPanelTest, ToolsCountWhatTheCommandRunsThroughAnotherButNotTheAlternatives) {
  // tar runs xz or lzip by itself for a .tlz; pigz only stands in for gzip.
  ApplicationDelegate& c = start(R"((
      { file_extension = .tlz; command = "%%WRAPPED_PROGRAM_TAR%%"; wrapped_programs = (tar);
        debian_packages = { tar = tar; xz = "xz-utils"; lzip = lzip; }; },
      { file_extension = .gz; command = "%%WRAPPED_PROGRAM_GZIP%%"; wrapped_programs = (gzip);
        tool_alternatives = { gzip = ("no-such-pigz -p2", gzip); };
        debian_packages = { gzip = gzip; "no-such-pigz" = pigz; }; }
  ))");
  std::vector<PlistValue> rows = c.infoAboutSupportedFileExtensions();
  ASSERT_EQ(rows.size(), 2u);
  // The wrapped program comes first, then the further tools by name: the entry lists xz before
  // lzip, the row shows lzip before xz.
  EXPECT_EQ(*rows[0].stringForKey("tools"), "tar,lzip,xz");
  // no-such-pigz has a package too, but as the command of an alternative it is left out.
  EXPECT_EQ(*rows[1].stringForKey("tools"), "gzip");
}

TEST_F(InfoPanelTest, TheCommentsTableComesBeforeTheEntrysOwnUnlessItSaysMissing) {
  ApplicationDelegate& c = start(R"((
      { file_extension = (.gz, .Z, .bz2); command = x; Comments = { .gz = "own gz"; .Z = "own Z"; .bz2 = "own bz2"; }; }
  ))",
                                 "\".gz\" = \"from the table\";\n\".Z\" = \"MISSING\";\n");
  // Three ways to a comment: .gz has a text in the table, .Z has the marker MISSING and falls back
  // to the entry, and .bz2 is not in the table and falls back as well.
  EXPECT_THAT(c.infoAboutSupportedFileExtensions(),
              ElementsAre(row(".gz", "", "from the table"), row(".Z", "", "own Z"), row(".bz2", "", "own bz2")));
}

TEST_F(InfoPanelTest, EmptyListGivesNoRowsAndThePanelStillComesUp) {
  ApplicationDelegate& c = start("()");
  bundle_.writeResource("version", "1.2.3\n");
  c.showInfoPanel();
  EXPECT_TRUE(c.infoPanelSupportedTypes()->empty());
  // The line break at the end of the version file is kept, which is why the text breaks before "
  // here".
  EXPECT_EQ(ui_->infoPanelTextField.text, "Version 1.2.3\n here\nTools run unconfined: the setting ConfineTools is NO");
  EXPECT_EQ(ui_->log.calls.back(), "infoPanel.makeKeyAndOrderFront");
}

TEST_F(InfoPanelTest, ShowingStylesTheTableAndBuildsRowsOnce) {
  ApplicationDelegate& c = start(R"(({ file_extension = .zip; command = x; }))");
  bundle_.writeResource("version", "1.0");
  c.showInfoPanel();
  // The address is kept, not a copy, so that the comparison after the second showing tells the
  // same array from an equal one built anew.
  const PlistArray* first = &*c.infoPanelSupportedTypes();
  const ui::TableDataSource* source = ui_->infoTableView.dataSource;
  // Changed between the two showings: the text must still say 1.0 afterwards, with the line about
  // the tools added once and not twice.
  bundle_.writeResource("version", "2.0");
  c.showInfoPanel();
  EXPECT_EQ(&*c.infoPanelSupportedTypes(), first);
  EXPECT_EQ(ui_->infoTableView.dataSource, source);
  EXPECT_EQ(ui_->infoPanelTextField.text, "Version 1.0 here\nTools run unconfined: the setting ConfineTools is NO");
  EXPECT_EQ(ui_->infoTableView.backgroundColor, tanTextBackgroundColor());
  ui::Font system10{ui::Font::Kind::System, 10.0};
  using Fonts = std::vector<std::pair<std::string, ui::Font>>;
  Fonts once{{"tools", system10}, {"extensions", system10}, {"comments", system10}};
  // The fonts are set again at each showing, so two showings record the same three columns twice.
  Fonts twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(ui_->infoTableView.headerFonts, twice);
  EXPECT_EQ(ui_->infoTableView.cellFonts, twice);
  EXPECT_EQ(ui_->log.count("infoTableView.reloadData"), 2);
  ASSERT_EQ(source->numberOfRowsInTableView(), 1);
  EXPECT_EQ(source->tableViewObjectValueForTableColumnRow("extensions", 0), ".zip");
  // A column the row has no value for gives nullopt, not an empty text.
  EXPECT_EQ(source->tableViewObjectValueForTableColumnRow("installed", 0), std::nullopt);
}

TEST_F(InfoPanelTest, MissingVersionShowsAPlaceholderNotAnEmptyLine) {
  ApplicationDelegate& c = start("()");
  // Removed after start-up, which shows that a missing version is handled when the panel is shown.
  bundle_.removeResource("version");
  c.showInfoPanel();
  EXPECT_EQ(ui_->infoPanelTextField.text,
            "Version (version unknown) here\nTools run unconfined: the setting ConfineTools is NO");
}

TEST(ArrayDataSourceTest, ARowOutsideTheTableIsReportedAndNothingIsRead) {
  PlistArray rows{row(".zip", "unzip", "Zip")};
  std::vector<AssertionReport> reports;
  // Keeps the reporter that was set before. The new one refers to the local reports vector, so it
  // must be replaced before this test ends.
  AssertionReporter previous = setAssertionReporter([&](const AssertionReport& r) { reports.push_back(r); });
  // With one row the valid index is 0, and these are its two neighbours.
  for (int bad : {-1, 1}) {
    EXPECT_THROW(tableViewObjectValueForTableColumnRow(rows, "extensions", bad), AssertionFailure) << bad;
  }
  setAssertionReporter(previous);
  // Checked after the old reporter is back, because a fatal failure leaves the test at once.
  ASSERT_EQ(reports.size(), 2u);
  for (const AssertionReport& r : reports) {
    EXPECT_EQ(r.description, "Invalid parameter not satisfying: rowIndex >= 0 && rowIndex < [self count]");
    EXPECT_EQ(r.method, "tableViewObjectValueForTableColumnRow");
    EXPECT_GT(r.line, 0);
  }
  EXPECT_EQ(tableViewObjectValueForTableColumnRow(rows, "tools", 0), "unzip");
  // An unknown column is no broken precondition: it gives nullopt and raises no assertion, unlike
  // a row out of range.
  EXPECT_EQ(tableViewObjectValueForTableColumnRow(rows, "nonsense", 0), std::nullopt);
  EXPECT_EQ(numberOfRowsInTableView(rows), 1);
}

TEST(InstalledToolsTest, EveryToolMustBeBundledOrOnThePath) {
  TestBundle bundle;
  bundle.writeResource("bundled-tool", "#!/bin/sh\n");
  Bundle b(bundle.bundlePath, {});
  // The two tools come from different places: sh from the path, the other from the bundle's
  // resources.
  EXPECT_EQ(toolsAreInstalled("sh,bundled-tool", b), true);
  EXPECT_EQ(toolsAreInstalled("sh,no-such-tool-anywhere", b), false);
  // With no tools named there is nothing to judge, so the answer is neither true nor false.
  EXPECT_EQ(toolsAreInstalled("", b), std::nullopt);
}

}  // namespace
}  // namespace unfurl
