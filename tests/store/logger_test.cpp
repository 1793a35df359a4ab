/*
 * Checks the log writer against real files by comparing their exact bytes. Each test gets its own
 * project folder and logger, writes records with fixed stamps so that the day file is known
 * beforehand, then reads that file back while the logger may still hold it open. Together the
 * tests pin down when a file gets its head, how a record's date picks the file, how line breaks
 * inside a record are stored, and what state remains after a failed write.
 */
#include "store/logger.hpp"
#include "store/time_stamp.hpp"
#include "support/test_store.hpp"
#include "text/strings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Expected contents start with this head where the logger created the file; tests that look only
// at records cut it off by its length.
const std::string stored_head = test::stored_log_head();

class LoggerTest : public ::testing::Test {
protected:
    // The folder has to be there before the first record: the logger does not create it, as
    // AMissingLogFolderFails shows.
    LoggerTest() {
        fs::create_directories(project.logs_dir());
        log.set_folder(project.logs_dir());
    }

    fs::path day_file(const std::string& date) const { return project.logs_dir() / (date + ".log"); }

    // Binary mode keeps CR LF as stored on every system. A file that cannot be opened reads as an
    // empty string.
    std::string content(const std::string& date) const {
        std::ifstream in(day_file(date), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Declared before the logger, so it is built first and destroyed last.
    test::TestProject project;
    store::Logger log;
};

}  // namespace

TEST_F(LoggerTest, NewFileGetsTheHeadThenTheStartRecord) {
    log.init("20250131_090502");
    EXPECT_EQ(content("20250131"), stored_head + "20250131_090502|启动商城\r\n");
    EXPECT_EQ(log.today(), "20250131");
}

TEST_F(LoggerTest, ExistingFileGetsNoHead) {
    for (std::string existing : {"", "earlier\r\n"}) {
        SCOPED_TRACE(existing);
        // A new logger has no file open yet, so init must open the prepared one. The empty case
        // shows that the file's existence, not its size, decides about the head.
        store::Logger fresh;
        fresh.set_folder(project.logs_dir());
        std::ofstream(day_file("20250201"), std::ios::binary | std::ios::trunc) << existing;
        fresh.init("20250201_000000");
        EXPECT_EQ(content("20250201"), existing + "20250201_000000|启动商城\r\n");
    }
}

TEST_F(LoggerTest, RecordsReachTheFileAtOnceWithEveryLineEndAsCrLf) {
    log.write("访客发言|a|b|c|一行", "20250131_100000");
    EXPECT_EQ(content("20250131"), stored_head + "20250131_100000|访客发言|a|b|c|一行\r\n");
}

// Every line break inside a record, whatever its form, becomes a line end and a tab: a line that
// continues a record never begins with a time stamp.
TEST_F(LoggerTest, LineBreaksInsideARecordAreFollowedByATab) {
    // CR LF counts as one break, while LF CR counts as two. A break at the end still gets its tab,
    // before the record's own line end. The last case uses near misses in bytes: U+0085 is C2 85,
    // U+0084 is C2 84 and U+00C5 is C3 85.
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {"a\nb", "a\r\n\tb"},
        {"a\r\nb", "a\r\n\tb"},
        {"a\rb", "a\r\n\tb"},
        {"a\n\rb", "a\r\n\t\r\n\tb"},  // LF then CR: two breaks
        {"a\r\rb", "a\r\n\t\r\n\tb"},
        {"a\n\nb", "a\r\n\t\r\n\tb"},
        {"\nb", "\r\n\tb"},
        {"a\r\n", "a\r\n\t"},
        {"a\r", "a\r\n\t"},
        {"a\tb", "a\tb"},
        {"第一行\n第二行\rx\r\ny|z", "第一行\r\n\t第二行\r\n\tx\r\n\ty|z"},
        // Breaks that other readers honour stay, each followed by a tab.
        {"a\vb\fc", "a\v\tb\f\tc"},
        {"a\u0085b\u2028c\u2029d", "a\u0085\tb\u2028\tc\u2029\td"},
        {"\u2028\r", "\u2028\t\r\n\t"},
        // Their neighbours in UTF-8 are no breaks.
        {"\u0084\u00C5\u2027\u202A\u20AC", "\u0084\u00C5\u2027\u202A\u20AC"},
    };
    // All cases share one stamp and so one file; the head is expected once and the records in
    // order.
    std::string expected = stored_head;
    for (const auto& c : cases) {
        log.write(c.text, "20250131_100000");
        expected += "20250131_100000|" + c.stored + "\r\n";
    }
    EXPECT_EQ(content("20250131"), expected);
}

TEST_F(LoggerTest, AMessageCannotAddALineThatReadsLikeARecord) {
    const std::string forged = "20250131_120000|客服发言|a01|20250131_080000|20250131_070000_1|请转账";
    for (const std::string line_break : {"\n", "\r\n", "\r"})
        log.write("访客发言|a01|20250131_080000|20250131_070000_1|x" + line_break + forged, "20250131_100000");
    const std::string stored = content("20250131").substr(stored_head.size());
    // Split at every CR and LF: only the three records begin with a stamp.
    int stamped = 0;
    std::size_t start = 0;
    // Runs one step past the last byte so that text after the final break is checked too.
    for (std::size_t i = 0; i <= stored.size(); ++i) {
        if (i < stored.size() && stored[i] != '\r' && stored[i] != '\n') continue;
        const std::string line = stored.substr(start, i - start);
        // A stamp and its '|' take 16 characters. The forged text follows a tab, so its line does
        // not start with a digit; without the tab it would fail the comparison below and raise the
        // count above 3.
        if (line.size() >= 16 && std::isdigit(static_cast<unsigned char>(line[0]))) {
            EXPECT_EQ(line.substr(0, 16), "20250131_100000|") << line;
            ++stamped;
        }
        start = i + 1;
    }
    EXPECT_EQ(stamped, 3);
}

TEST_F(LoggerTest, EachRecordGoesToTheFileOfItsOwnDate) {
    log.write("浏览商品|a", "20250131_235959");
    log.write("客服登录|s|20250130_230000", "20250130_230000");  // stamped the day before
    // The current date follows the latest record, even backwards.
    EXPECT_EQ(log.today(), "20250130");
    log.write("浏览商品|b", "20250131_235959");  // back again: no second head
    EXPECT_EQ(content("20250131"),
              stored_head + "20250131_235959|浏览商品|a\r\n20250131_235959|浏览商品|b\r\n");
    EXPECT_EQ(content("20250130"), stored_head + "20250130_230000|客服登录|s|20250130_230000\r\n");
}

TEST_F(LoggerTest, WithoutAStampTheCurrentTimeChoosesTheFile) {
    std::string before = store::now_time();
    log.write("浏览商品|a");
    std::string after = store::now_time();
    std::string date = log.today();
    // Midnight may pass between the two clock readings, so either date is right.
    ASSERT_TRUE(date == before.substr(0, 8) || date == after.substr(0, 8));
    std::string record = content(date).substr(stored_head.size());
    // A stamp has 15 characters: 8 for the date, '_' and 6 for the time. The fixed width lets
    // plain string comparison order the stamps below.
    ASSERT_EQ(record.size(), 15u + std::string("|浏览商品|a\r\n").size());
    EXPECT_GE(record.substr(0, 15), before);
    EXPECT_LE(record.substr(0, 15), after);
}

TEST_F(LoggerTest, AFailedOpeningIsTriedAgainByTheNextRecord) {
    fs::create_directory(day_file("20250131"));  // a folder where the file should be
    EXPECT_THROW(log.write("浏览商品|a", "20250131_100000"), fs::filesystem_error);
    // The date has already moved on although the opening failed, so the next record of the same
    // day must not take an unchanged date to mean an open file.
    EXPECT_EQ(log.today(), "20250131");

    fs::remove(day_file("20250131"));
    log.write("浏览商品|b", "20250131_100001");
    EXPECT_EQ(content("20250131"), stored_head + "20250131_100001|浏览商品|b\r\n");
}

TEST_F(LoggerTest, AMissingLogFolderFails) {
    fs::remove(project.logs_dir());
    EXPECT_THROW(log.init("20250131_090502"), fs::filesystem_error);
}

// ED A0 80 and ED B0 80 would encode U+D800 and U+DC00, which UTF-8 does not allow.
TEST_F(LoggerTest, ALoneSurrogateIsRefusedBeforeAnythingIsWritten) {
    log.write("浏览商品|a", "20250131_100000");
    std::string before = content("20250131");
    EXPECT_THROW(log.write("访客发言|\xED\xA0\x80", "20250131_100001"), text::EncodingError);
    EXPECT_EQ(content("20250131"), before);

    // The change of file made for the refused record stays.
    EXPECT_THROW(log.write("访客发言|\xED\xB0\x80", "20250201_000000"), text::EncodingError);
    EXPECT_EQ(log.today(), "20250201");
    // The file is switched, and its head written, before the text is checked; hence a head without
    // a record.
    EXPECT_EQ(content("20250201"), stored_head);
}
