/*
 * Runs start-up against small projects on disk and checks what it reads, what it logs and how it
 * fails. Each test makes its own TestProject, changes its files where the case needs it, and only
 * then calls core::start_up or core::run_program with an executable's path, from which the program
 * folder is found. The start record goes into the day's log before the store's files are read, so
 * a failed run can leave a log behind. Failures arrive as exceptions from start_up, and as a
 * status with text on stderr from run_program.
 */
#include "core/startup.hpp"
#include "core/startup_failure.hpp"
#include "store/logger.hpp"
#include "store/time_stamp.hpp"
#include "support/test_store.hpp"
#include "text/toml.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test::TestProject;

namespace {

// A record is a 15-character time stamp, a bar, the text and CRLF. Using the store's own start
// time lets the log be compared exactly, without reading the clock again.
std::string start_record(const store::Store& store) {
    return store.server_start_time + "|启动商城\r\n";
}

// What a log holds before its first record. It is set during static initialisation, so
// stored_log_head must not depend on another source file's globals being initialised already.
const std::string stored_head = test::stored_log_head();

// What start_up throws, or "" when it succeeds.
std::string start_up_error(const fs::path& executable) {
    // The services returned on success are dropped at once, since callers want only the message.
    // An exception with an empty message would look like success.
    try {
        core::start_up(executable);
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace

TEST(StartUp, ReadsTheStoreOnce) {
    TestProject project;
    // The footer mixes a byte-order mark, a CRLF and a lone CR. Each line end must become one LF,
    // so CRLF must not turn into two.
    project.write(u8"商店配置/底边栏文本.txt", "\xEF\xBB\xBF<p>a</p>\r\nb\rc");
    auto services = core::start_up(project.executable());
    const store::Store& store = services->store;

    fs::path root = project.root();
    EXPECT_FALSE(store.is_dev);
    EXPECT_EQ(store.src_dir, root / "app");
    EXPECT_EQ(store.project_dir, root);
    EXPECT_EQ(store.store_dir, root / u8"商店配置");
    EXPECT_EQ(store.items_dir, root / u8"商店配置" / u8"商品列表");
    EXPECT_EQ(store.support_dir, root / u8"商店配置" / u8"客服列表");
    EXPECT_EQ(store.logs_dir, root / u8"商店配置" / "logs");
    EXPECT_EQ(store.config_file, root / u8"商店配置" / u8"基础配置.toml.txt");
    EXPECT_EQ(store.template_dir, root / "app" / "template");
    EXPECT_EQ(store.static_server, root / "app" / "static_server");

    EXPECT_EQ(store.qr_code_bytes, test::sample::qr_code_bytes);
    EXPECT_EQ(store.site_ico_bytes, test::sample::site_ico_bytes);
    EXPECT_EQ(store.bottom_html, "\xEF\xBB\xBF<p>a</p>\nb\nc");  // a byte-order mark stays
    EXPECT_EQ(store.home_html, test::sample::home_html);
    EXPECT_EQ(store.item_desc_html, test::sample::item_desc_html);
    EXPECT_EQ(store.support_html, test::sample::support_html);
    EXPECT_EQ(store.config.find("商城名称")->as_string(), test::sample::store_name);
    EXPECT_EQ(store.config.find("首页描述")->as_string(), test::sample::page_desc);
    // Only the length of the token is fixed here, not its value.
    EXPECT_EQ(store.token.size(), 32u);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(store.readme_text.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_FALSE(store.license_text.empty());

    // Other tests skip 15 characters to get past the stamp, so they depend on this length too.
    ASSERT_EQ(store.server_start_time.size(), 15u);
    // Comparing the whole log also shows that a successful start adds exactly one record.
    EXPECT_EQ(project.log_text(), stored_head + start_record(store));
}

TEST(StartUp, FindsTheProgramFolderWithinAHundredFolders) {
    std::string deep99, deep100;
    // The search begins in the executable's own folder and climbs. With 99 folders below app, the
    // deepest is tested first, the topmost "d" 99th and app 100th, which still counts. One more
    // level makes app the 101st. This test does not create those folders, so the search has to get
    // past parents that do not exist.
    for (int i = 0; i < 99; ++i) deep99 += "d/";
    deep100 = deep99 + "d/";
    struct Case {
        const char* name;
        std::string executable;  // below the project root
        bool found;
    } cases[] = {
        {"in the program folder", "app/store-server", true},
        {"three folders below: the fourth test", "app/a/b/c/store-server", true},
        {"100th folder tested", "app/" + deep99 + "store-server", true},
        {"101st folder not tested", "app/" + deep100 + "store-server", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProject project;
        std::string error = start_up_error(project.root() / c.executable);
        if (c.found) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find("is_static_dir。"), std::string::npos) << error;
            EXPECT_NE(error.find("详细信息：StartupError: project_dir is not defined"), std::string::npos) << error;
            // The log folder lies inside the project, so nothing may be created before the project
            // has been found.
            EXPECT_FALSE(fs::exists(project.logs_dir()));
        }
    }
}

TEST(StartUp, MarkerMayBeAnyEntryButADanglingLink) {
    struct Case {
        const char* name;
        // The marker already exists when this is called, as the row that does nothing shows, so
        // the other rows remove it before putting something else in its place. A plain function
        // pointer is enough because these lambdas capture nothing.
        void (*make)(const fs::path& marker);
        bool found;
    } cases[] = {
        {"empty file", [](const fs::path&) {}, true},
        {"empty folder", [](const fs::path& m) { fs::remove(m), fs::create_directory(m); }, true},
#ifndef _WIN32  // creating links needs a privilege there that a seller's account lacks
        {"link to a folder", [](const fs::path& m) { fs::remove(m), fs::create_directory_symlink(m.parent_path() / "template", m); }, true},
        {"dangling link", [](const fs::path& m) { fs::remove(m), fs::create_symlink(m.parent_path() / "none", m); }, false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProject project;
        c.make(project.root() / "app" / "is_static_dir");
        // A link is judged by its target: one to an existing folder counts as the marker, one to a
        // missing name does not.
        EXPECT_EQ(start_up_error(project.executable()).empty(), c.found);
    }
}

// Removing the store folder takes every store file away at once. Start-up must still create the
// log folder again and write its record, and only then fail over the QR code picture.
TEST(StartUp, MissingStoreFolderFailsAfterTheStartRecord) {
    TestProject project;
    fs::remove_all(project.store_dir());
    std::string error = start_up_error(project.executable());
    EXPECT_NE(error.find("店长二维码.jpg"), std::string::npos) << error;

    ASSERT_TRUE(fs::is_directory(project.logs_dir()));
    std::string log = project.log_text();
    // The record takes 30 bytes: 15 for the stamp, 1 for the bar, 12 for four Chinese characters
    // of three UTF-8 bytes each, and 2 for CRLF. A second record would make the log longer.
    ASSERT_EQ(log.size(), stored_head.size() + 30u);
    EXPECT_EQ(log.substr(0, stored_head.size()), stored_head);
    // No store comes back from a failed start, so its start time is unknown here and the stamp is
    // skipped instead of compared.
    EXPECT_EQ(log.substr(stored_head.size() + 15), "|启动商城\r\n");
}

TEST(StartUp, LogFolderInTheWayOfAFileFails) {
    // A file blocks the log folder at two levels: in place of logs itself, and in place of the
    // store folder that should contain it.
    for (const fs::path& blocker : {fs::path(u8"商店配置/logs"), fs::path(u8"商店配置")}) {
        SCOPED_TRACE(blocker.string());
        TestProject project;
        // A file cannot be written where a folder stands, so the folder goes first. remove_all
        // does not mind if there is nothing to remove.
        fs::remove_all(project.root() / blocker);
        project.write(blocker, "not a folder");
        EXPECT_THROW(core::start_up(project.executable()), core::StartupFailure);
    }
}

TEST(StartUp, ConfigurationWithByteOrderMarkIsAnErrorAtItsStart) {
    TestProject project;
    project.write(u8"商店配置/基础配置.toml.txt", "\xEF\xBB\xBF" + std::string(test::sample::config));
    const std::string error = start_up_error(project.executable());
    EXPECT_NE(error.find("基础配置.toml.txt 第 1 行第 1 列有错：文件开头带有 BOM"), std::string::npos) << error;
    EXPECT_NE(error.find("TomlError: "), std::string::npos) << error;
}

TEST(StartUp, ConfigurationLineEndsMayBeCrOrCrLf) {
    // TOML itself knows only LF and CRLF as line ends, so a lone CR works only if the reader
    // treats it as one. Otherwise both settings would stand on a single line.
    for (const char* end : {"\r", "\r\n"}) {
        TestProject project;
        project.write(u8"商店配置/基础配置.toml.txt", std::string("\"商城名称\" = \"a\"") + end + "\"首页描述\" = \"b\"" + end);
        auto services = core::start_up(project.executable());
        EXPECT_EQ(services->store.config.find("商城名称")->as_string(), "a");
        EXPECT_EQ(services->store.config.find("首页描述")->as_string(), "b");
    }
}

// An absent key, an empty string, array or table, zero and false give the default name. Other
// values become text and lose the white space around them. The default is chosen before trimming:
// a string of blanks is not empty, so it is kept and ends up as "". Numbers are written from their
// value and not their spelling, so 0x1F gives 31 and 1_000 gives 1000.
TEST(StartUp, StoreNameFollowsTheConfigurationRule) {
    struct Case {
        const char* value;  // TOML text of "商城名称"; nullptr: the key is absent
        const char* held;
    } cases[] = {
        {nullptr, "精品商城"},
        {R"("")", "精品商城"},
        {"0", "精品商城"},
        {"0.0", "精品商城"},
        {"-0.0", "精品商城"},
        {"false", "精品商城"},
        {"[]", "精品商城"},
        {"{}", "精品商城"},
        {R"("  小店  ")", "小店"},
        {R"(" \t ")", ""},
        {R"("　　")", ""},  // ideographic spaces
        {"true", "True"},
        {"12", "12"},
        {"-7", "-7"},
        {"0x1F", "31"},
        {"1_000", "1000"},
        {"1.50", "1.5"},
        {"nan", "nan"},
        {"1979-05-27T07:32:00Z", "1979-05-27 07:32:00+00:00"},
        {"1979-05-27T07:32:00.5-07:00", "1979-05-27 07:32:00.500000-07:00"},
        {"1979-05-27", "1979-05-27"},
        {"07:32:00", "07:32:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        TestProject project;
        // For the absent key the file is written empty, so it still exists and start-up does not
        // fail over a missing file.
        project.write(u8"商店配置/基础配置.toml.txt", c.value ? std::string("\"商城名称\" = ") + c.value + "\n" : "");
        auto services = core::start_up(project.executable());
        const text::Table& config = services->store.config;
        EXPECT_EQ(config.find("商城名称")->as_string(), c.held);
        // No row sets the page description, so its own default must appear whatever the name's
        // value is.
        EXPECT_EQ(config.find("首页描述")->as_string(), "精选优质商品，放心选购");
    }
}

// Filling in settings must not reorder the table. The description is given, so it keeps first
// place while its 5 becomes the text "5". The store name is missing, so its default is appended
// after other, which stays an array.
TEST(StartUp, SettingsKeepTheirPlaceOrGoToTheEnd) {
    TestProject project;
    project.write(u8"商店配置/基础配置.toml.txt", "\"首页描述\" = 5\nother = [1, 2]\n");
    auto services = core::start_up(project.executable());
    std::vector<std::string> keys;
    for (const text::Entry& entry : services->store.config) keys.push_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"首页描述", "other", "商城名称"}));
    EXPECT_EQ(services->store.config.find("首页描述")->as_string(), "5");
    EXPECT_TRUE(services->store.config.find("other")->is_array());
}

TEST(RunProgram, EndsWithStatusOneWhenThePortIsHeld) {
    TestProject project;
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. This constructor binds and listens, so the port
    // stays taken until holder is destroyed at the end of the test.
    boost::asio::ip::tcp::acceptor holder(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
    std::uint16_t port = holder.local_endpoint().port();
    int openings = 0;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The comma expression counts the call and then returns true, which reports the page as
    // opened.
    int status = core::run_program(project.executable(), port, [&](const std::string&) { return ++openings, true; });
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    // A page must not be opened for a server that could not take its port.
    EXPECT_EQ(openings, 0);
    // A find result of 0 means the report begins with this text. The port's number has to appear
    // both here and in the suggested findstr command.
    EXPECT_EQ(err.find("商城没有启动。\n无法使用端口 " + std::to_string(port) + "："), 0u) << err;
    EXPECT_NE(err.find("findstr \":" + std::to_string(port) + " \""), std::string::npos) << err;
    // The start record is written before the port is tried, so it stays in the log although the
    // server did not start.
    EXPECT_EQ(project.log_text().substr(stored_head.size() + 15), "|启动商城\r\n");
}

TEST(RunProgram, ReportsAStartUpErrorWithItsKind) {
    TestProject project;
    fs::remove(project.root() / "app" / "is_static_dir");
    testing::internal::CaptureStderr();
    // Port 0 could not clash with another program, and the run ends earlier anyway, as there is no
    // program folder to find.
    int status = core::run_program(project.executable(), 0, [](const std::string&) { return true; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("商城没有启动。\n找不到程序文件夹："), 0u) << err;
    // The last line carries the error's kind and its own message, after a blank line that sets it
    // apart from the advice to the seller.
    EXPECT_TRUE(err.ends_with("\n\n详细信息：StartupError: project_dir is not defined\n")) << err;
    EXPECT_EQ(status, 1);
}

// Each start-up failure tells the seller which file (and where in it) and what to do, in Chinese,
// then the error itself.
#ifdef _WIN32
// A spreadsheet opens the log for reading and shares reads only: the program cannot append.
TEST(StartUp, DayLogHeldByAnotherProgramIsNamedAsSuch) {
    TestProject project;
    fs::create_directories(project.logs_dir());
    // The first 8 characters of the time stamp name the day's log, so this is the file start-up
    // will try to append to.
    const fs::path log = project.logs_dir() / (store::now_time().substr(0, 8) + ".log");
    // FILE_SHARE_READ alone lets others read the file but refuses them write access while the
    // handle is open. OPEN_ALWAYS creates the log if it is not there yet.
    const HANDLE held = ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        core::start_up(project.executable());
        ADD_FAILURE() << "start-up passed";
    } catch (const core::StartupFailure& failure) {
        const std::string report = failure.what();
        // A held log has its own stage, distinct from log_file, because the remedy differs: close
        // the other program.
        EXPECT_EQ(failure.stage(), core::StartupStage::log_file_held);
        EXPECT_NE(report.find("无法写入今天的日志文件"), std::string::npos) << report;
        EXPECT_NE(report.find("另一个程序（例如电子表格）正打开着它"), std::string::npos) << report;
        EXPECT_NE(report.find("请关闭正在打开今天日志的程序"), std::string::npos) << report;
        // The advice about read-only files belongs to the log_file case and would mislead the
        // seller here.
        EXPECT_EQ(report.find("只读"), std::string::npos) << report;
    }
    ::CloseHandle(held);
    // Once the other program has let go, the store starts.
    EXPECT_NO_THROW(core::start_up(project.executable()));
}
#endif

TEST(StartUp, EachFailureNamesItsFileAndTheRemedy) {
    const std::string today_log_name = store::now_time().substr(0, 8) + ".log";
    struct Case {
        const char* name;
        // A std::function and not a plain pointer, because the first row's lambda captures
        // today_log_name. That row puts a folder where the day's log should be, so the log cannot
        // be opened as a file. The unreadable picture is made the same way: the name exists, but a
        // folder stands there.
        std::function<void(const TestProject&)> spoil;
        core::StartupStage stage;
        std::vector<std::string> said;  // parts of the report, the file's path among them
    } cases[] = {
        {"day log cannot be opened",
         [&](const TestProject& p) { fs::create_directories(p.logs_dir() / today_log_name); },
         core::StartupStage::log_file, {"无法写入今天的日志文件", "logs", "只读"}},
        {"store file missing", [](const TestProject& p) { fs::remove(p.store_dir() / u8"店长二维码.jpg"); },
         core::StartupStage::store_file_missing, {"找不到商店文件 ", "店长二维码.jpg。", "放在同一个文件夹里"}},
        {"store file unreadable",
         [](const TestProject& p) { fs::remove(p.store_dir() / u8"商店图标.jpg"), fs::create_directory(p.store_dir() / u8"商店图标.jpg"); },
         core::StartupStage::store_file_unreadable, {"无法读取商店文件 ", "商店图标.jpg。"}},
        {"footer not UTF-8", [](const TestProject& p) { p.write(u8"商店配置/底边栏文本.txt", "\xB5\xD7"); },
         core::StartupStage::store_file_not_utf8, {"底边栏文本.txt 不是 UTF-8", "另存为", "EncodingError: "}},
        {"bare Chinese key", [](const TestProject& p) { p.write(u8"商店配置/基础配置.toml.txt", "商城名称 = \"a\"\n"); },
         core::StartupStage::config_invalid, {"基础配置.toml.txt 第 1 行第 1 列写得不对", "英文双引号", "TomlError: "}},
        {"key twice",
         [](const TestProject& p) { p.write(u8"商店配置/基础配置.toml.txt", "\"商城名称\" = \"a\"\n\"商城名称\" = \"b\"\n"); },
         core::StartupStage::config_invalid, {"基础配置.toml.txt 第 2 行第 1 列写得不对", "只能写一次"}},
        {"template missing", [](const TestProject& p) { fs::remove(p.root() / "app" / "template" / "item_desc.html"); },
         core::StartupStage::template_missing, {"找不到网页模板 ", "item_desc.html。", "重新解压"}},
        {"template not UTF-8", [](const TestProject& p) { p.write("app/template/support.html", "\xFF"); },
         core::StartupStage::template_not_utf8, {"网页模板 ", "support.html 不是 UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProject project;
        // The project is complete until this call, so the failure that follows comes from this
        // row's change alone.
        c.spoil(project);
        try {
            // An exception of another type is not caught below and fails the test, so each row
            // also checks that the error was turned into a StartupFailure.
            core::start_up(project.executable());
            ADD_FAILURE() << "start-up passed";
        } catch (const core::StartupFailure& failure) {
            const std::string report = failure.what();
            EXPECT_EQ(failure.stage(), c.stage);
            EXPECT_EQ(report.find("商城没有启动。\n"), 0u) << report;
            for (const std::string& part : c.said) EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
            EXPECT_NE(report.find("\n\n详细信息："), std::string::npos) << report;
        }
    }
}
