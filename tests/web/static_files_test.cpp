// Files served below a root: containment, folders, conditional requests, ranges, caching on ?v,
// content types and bodies larger than one piece.
#include "server_thread.hpp"
#include "support/client.hpp"

#include "web/byte_range.hpp"
#include "web/http_date.hpp"
#include "web/routes.hpp"

#include "text/digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders, then writes the bytes over whatever the file held. An existing
// file is rewritten in place and stays the same file, which is why the replacement test writes a
// second file and renames it instead.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the size on disk equal to bytes.size(); in text mode Windows would write
    // two bytes for each line feed, and the random file would no longer match its expected length.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Byte i is the letter 'A' + i % 26, so neighbouring offsets differ and a range shifted by one
// gives another body. Bytes 95 to 99, for instance, are "RSTUV", as 95 % 26 = 17.
std::string hundred_bytes() {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each draw is cut
// down to one char, so zero bytes and line ends can occur in the content.
std::string random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// The random number in the name keeps test processes that run side by side out of each other's
// files.
fs::path make_folder() {
    fs::path folder = fs::temp_directory_path() / ("web-static-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    return folder;
}

// Owns a temporary folder from construction to destruction. A copy would remove the same path a
// second time, so the fixture holds exactly one and passes only its path around.
struct Folder {
    fs::path path = make_folder();
    ~Folder() {
        // With an error_code, remove_all reports a failed removal here instead of throwing, and an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Each test gets a fresh folder tree and a server of its own, so one that rewrites or locks files
// cannot disturb the next. The order of the data members matters, as noted at each of them.
class StaticFiles : public ::testing::Test {
protected:
    // The members are built before this body runs, so the server is already listening while the
    // files are written. That works because no request is sent until the test body starts.
    StaticFiles() {
        write_file(items() / "abc" / "info.toml.txt", hundred_bytes());
        write_file(items() / "abc" / "1.jpg", "jpeg");
        write_file(items() / "a" / "b.jpg", "b in a");
        // The folder name is given as UTF-8, whose three bytes E5 95 86 are what a request spells
        // as %E5%95%86.
        write_file(items() / u8"商" / "1.jpg", "shop item");
        write_file(items() / "big.bin", big);
        fs::create_directories(items() / "empty_folder");
        write_file(folder.path / "secret.txt", "outside the root");
        write_file(folder.path / "static" / "app.js", "js");
        // Only the names matter here, so each file holds a single byte. The content type test asks
        // for these same names, and a name missing from this list would get an error page there.
        for (const char* name : {"page.HTML", "style.css", "photo.JPG", "pic.png", "notes.txt", "data.tar.gz",
                                 "data.tgz", "image.SVGZ", "data.taz", "data.tz", "data.bz2", "data.xz", "unknown.qqq", "noext"})
            write_file(items() / "types" / name, "x");
    }

    // Reads `folder`, so it may be called only once that member is built; routes() does so while
    // `server` is being initialised.
    fs::path items() const { return folder.path / "items"; }

    // The second pattern also matches paths starting with /item/, so the tests rely on the first
    // route being chosen for those. The permission tests call this again to start another server
    // over the same folders.
    web::Routes routes() {
        web::Routes r;
        r.add("/item/(.*)", web::StaticFiles{items()});
        r.add("/(.*)", web::StaticFiles{folder.path / "static"});
        return r;
    }

    // Declared first because routes() needs its path while `server` is built. Members are
    // destroyed in reverse, so the tree is removed only after the server's loop thread has been
    // joined.
    Folder folder;
    const std::string big = random_bytes(300000);
    // Its constructor binds a free port and starts the loop thread, so requests are accepted as
    // soon as the fixture is complete.
    test::ServerThread server{routes()};
    // Must stay below `server`, since initialisers run in the order of declaration and this one
    // asks the running server for its port.
    std::uint16_t port = server.port();
};

// The expected Etag is worked out from the bytes the test wrote, not taken from the server. The
// double quotes are part of the tag: 128 hex digits and two quotes make 130 characters.
std::string quoted_sha512(const std::string& bytes) { return "\"" + text::sha512_hex(bytes) + "\""; }

TEST_F(StaticFiles, ServesFileWithItsHeadersAndNothingOfTheHandlerBases) {
    auto r = test::http_get(port, "/item/abc/info.toml.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, hundred_bytes());
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("Content-Length"), "100");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Etag"), quoted_sha512(hundred_bytes()));
    EXPECT_TRUE(r.header("Last-Modified").has_value());
    EXPECT_TRUE(r.header("Server").has_value());
    EXPECT_TRUE(r.header("Date").has_value());
    EXPECT_FALSE(r.header("Access-Control-Allow-Origin").has_value());
    EXPECT_FALSE(r.header("Expires").has_value());
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
}

// Encoded separators have to be decoded before the check, and a backslash counts as a separator on
// every system. In /item/abc/..%5C..%5Csecret.txt the first ".." leads back to items and the
// second one above it. A doubled slash leaves an absolute path behind the prefix, and joining an
// absolute std::filesystem path to a root would replace the root.
TEST_F(StaticFiles, PathsLeadingOutsideTheRootAreRefusedWith403) {
    // secret.txt exists next to the items folder, so each of these would reach it if not refused.
    for (std::string target : {"/item/../secret.txt", "/item/..%2Fsecret.txt", "/item/..%5Csecret.txt",
                               "/item/abc/..%5C..%5Csecret.txt", "/item/abc/../../secret.txt",
                               "/item/%2E%2E/secret.txt", "/item//" /* absolute */ "etc/passwd",
                               "//etc/passwd", "/item/\\etc\\passwd", "/item/abc/..\\..\\secret.txt"}) {
        auto r = test::http_get(port, target);
        EXPECT_EQ(r.status, 403) << target;
        // The whole page is compared, so neither file content nor a path can slip into the
        // refusal.
        EXPECT_EQ(r.body, "<html><title>403: Forbidden</title><body>403: Forbidden</body></html>") << target;
    }
}

// The root itself counts as a folder, so /item/ gives 403. In 1.jpg%00.txt a name cut at the zero
// byte would find 1.jpg, and the 404 shows that it is not cut. A lone %FF is never valid UTF-8 and
// gives 400 instead of 404.
TEST_F(StaticFiles, FoldersAreRefusedAndMissingFilesAreNotFound) {
    struct Case {
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"/item/", 403},        {"/item/abc", 403},   {"/item/abc/", 403},
        {"/item/empty_folder", 403},
        {"/item/nothing.txt", 404}, {"/item/abc/1.jpg/x", 404}, {"/item/abc-1/info.json", 404},
        {"/item/abc/1.jpg%00.txt", 404},
        {"/item/%FF", 400},
    };
    for (const auto& c : cases) EXPECT_EQ(test::http_get(port, c.target).status, c.status) << c.target;
}

#ifndef _WIN32
// Permission bits stop root from nothing, so these requests are made by a child process that has
// given root up; the test passes when the child's request got `status`.
#define EXPECT_STATUS_AS_ANOTHER_USER(target_path, expected_status)                                                     \
    do {                                                                                                  \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                   \
        EXPECT_EXIT(                                                                                      \
            {                                                                                             \
                constexpr uid_t nobody = 65534;                                                           \
                if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) std::_Exit(2); \
                test::ServerThread unprivileged{routes()};                                                \
                const int got = test::http_get(unprivileged.port(), target_path).status;                  \
                std::_Exit(got == (expected_status) ? 0 : std::max(1, got % 256));                        \
            },                                                                                            \
            ::testing::ExitedWithCode(0), "");                                                            \
    } while (false)
#endif

// Without the search right on the folder, even asking for the status of a file inside it fails.
// The answer is then the same as for a file that does not exist.
TEST_F(StaticFiles, FilesInAFolderThatMayNotBeSearchedAreNotFound) {
#ifdef _WIN32
    GTEST_SKIP() << "folder search rights are POSIX permission bits";
#else
    // The "threadsafe" death test style starts the test program again and runs this test from its
    // beginning, so the child passes through the fixture and these lines too, in a folder of its
    // own.
    write_file(items() / "locked" / "1.jpg", "hidden");
    fs::permissions(items() / "locked", fs::perms::none);
    // The status call fails with "permission denied".
    EXPECT_STATUS_AS_ANOTHER_USER("/item/locked/1.jpg", 404);
    // The rights must come back before the fixture goes: Folder's destructor could not look into a
    // locked folder, and as it ignores errors the tree would stay behind unnoticed.
    fs::permissions(items() / "locked", fs::perms::owner_all);
#endif
}

// Here the folder may be searched, so the file is found and its status can be read; only opening
// it fails. That is a 500, in contrast to the 404 for a locked folder.
TEST_F(StaticFiles, AFileThatMayNotBeReadGivesTheErrorPage) {
#ifdef _WIN32
    GTEST_SKIP() << "read rights are POSIX permission bits here";
#else
    write_file(items() / "abc" / "private.jpg", "hidden");
    // These rights need no restoring, because on POSIX removing a file takes rights on its folder
    // and not on the file.
    fs::permissions(items() / "abc" / "private.jpg", fs::perms::none);
    EXPECT_STATUS_AS_ANOTHER_USER("/item/abc/private.jpg", 500);
#endif
}

// The file's own time, set by the test, in the HTTP date form; a conditional request compares
// with it to the second.
TEST_F(StaticFiles, LastModifiedIsTheFileTime) {
    using namespace std::chrono;
    const fs::path file = items() / "abc" / "1.jpg";
    const sys_seconds written = sys_days{year{2021} / March / 4} + hours{5} + minutes{6} + seconds{7};
    // The extra 400 ms must vanish from both the header and the comparison. If they were kept, the
    // file would look newer than its own Last-Modified, and the first case would give 200 instead
    // of 304. from_sys is needed because the file clock may count from another epoch than the
    // system clock.
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(written + milliseconds{400}));
    auto r = test::http_get(port, "/item/abc/1.jpg");
    EXPECT_EQ(r.header("Last-Modified"), "Thu, 04 Mar 2021 05:06:07 GMT");
    struct Case {
        std::string since;
        int status;
    } cases[] = {
        {"Thu, 04 Mar 2021 05:06:07 GMT", 304},
        {"Thu, 04 Mar 2021 05:06:08 GMT", 304},
        {"Thu, 04 Mar 2021 05:06:06 GMT", 200},
        {"Thu, 04 Mar 2021 04:06:07 GMT", 200},
    };
    // A date equal to or later than the file's second gives 304. One second earlier, or one hour
    // earlier as in 04:06:07, gives 200.
    for (const Case& c : cases)
        EXPECT_EQ(test::http_get(port, "/item/abc/1.jpg", {{"If-Modified-Since", c.since}}).status, c.status) << c.since;
}

// A ".." is not refused as such: abc/../a/b.jpg resolves to a/b.jpg, which is still below the
// root. Encoded slashes and backslashes separate folders just like plain ones.
TEST_F(StaticFiles, DecodedPathsNameFilesBelowTheRoot) {
    struct Case {
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {"/item/abc/1.jpg", "jpeg"},
        {"/item/abc/1.jpg/", "jpeg"},  // the trailing separator is dropped
        {"/item/a%2Fb.jpg", "b in a"},
        {"/item/a%5Cb.jpg", "b in a"},
        {"/item/abc/../a/b.jpg", "b in a"},
        {"/item/%E5%95%86/1.jpg", "shop item"},
        {"/app.js", "js"},
    };
    for (const auto& c : cases) {
        auto r = test::http_get(port, c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

TEST_F(StaticFiles, ContentTypeComesFromTheLastExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"page.HTML", "text/html"},
        {"style.css", "text/css"},
        {"photo.JPG", "image/jpeg"},
        {"pic.png", "image/png"},
        {"notes.txt", "text/plain"},
        {"data.tar.gz", "application/gzip"},
        {"data.tgz", "application/gzip"},
        {"image.SVGZ", "application/gzip"},
        {"data.taz", "application/gzip"},
        {"data.tz", "application/gzip"},
        {"data.bz2", "application/octet-stream"},
        {"data.xz", "application/octet-stream"},
        {"unknown.qqq", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(test::http_get(port, "/item/types/" + name).header("Content-Type"), type) << name;
}

TEST_F(StaticFiles, RangesOfAHundredByteFile) {
    struct Case {
        std::string range;
        int status;
        std::string content_range;  // empty: none
        std::string body;
    };
    const std::string all = hundred_bytes();
    const Case cases[] = {
        {"bytes=0-", 200, "", all},
        {"bytes=0-999", 200, "", all},
        // Ranges that end exactly at the size, one past the last byte: clipped to the file.
        {"bytes=0-99", 200, "", all},
        {"bytes=0-100", 200, "", all},
        {"bytes=95-100", 206, "bytes 95-99/100", all.substr(95)},
        {"bytes=99-100", 206, "bytes 99-99/100", all.substr(99)},
        {"bytes=-100", 200, "", all},
        {"bytes=-1000", 200, "", all},
        {"bytes=10-19", 206, "bytes 10-19/100", all.substr(10, 10)},
        {"bytes=-10", 206, "bytes 90-99/100", all.substr(90)},
        {"bytes=95-", 206, "bytes 95-99/100", all.substr(95)},
        {"bytes=99-99", 206, "bytes 99-99/100", all.substr(99)},
        {"bytes=100-", 416, "bytes */100", ""},
        {"bytes=20-10", 416, "bytes */100", ""},
        {"bytes=-0", 416, "bytes */100", ""},
        {"bytes=0-1,5-6", 200, "", all},
        {"items=0-5", 200, "", all},
        {"bytes=x-5", 200, "", all},
        {"bytes=-", 200, "", all},
    };
    for (const auto& c : cases) {
        auto r = test::http_get(port, "/item/abc/info.toml.txt", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        // A missing header reads as an empty string here, which is how the cases write "none".
        EXPECT_EQ(r.header("Content-Range").value_or(""), c.content_range) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        // This holds for 416 as well: its body is empty, so the length must be "0".
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << c.range;
        EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.range;
    }
}

TEST_F(StaticFiles, LargeFileIsSentWholeAndInRanges) {
    auto whole = test::http_get(port, "/item/big.bin");
    EXPECT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch reports the size and does not print 300000
    // random bytes.
    EXPECT_TRUE(whole.body == big) << "body differs, size " << whole.body.size();

    // Both ends are inclusive: 269999 - 70000 + 1 = 200000 bytes, starting and ending inside the
    // file.
    auto part = test::http_get(port, "/item/big.bin", {{"Range", "bytes=70000-269999"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == big.substr(70000, 200000));

    // HEAD must announce the length, tag and type that GET gives while sending no body.
    auto head = test::http_request(port, "HEAD", "/item/big.bin");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), "300000");
    EXPECT_EQ(head.header("Etag"), whole.header("Etag"));
    EXPECT_EQ(head.header("Content-Type"), whole.header("Content-Type"));
}

// Only the presence of an argument named exactly "v" counts, not its value or position; "V" and
// "vv" do not. Ten years are 10 * 365 * 86400 = 315360000 seconds.
TEST_F(StaticFiles, QueryArgumentVAddsTenYearCachingOtherAnswersAreAskedForAgain) {
    for (std::string query : {"?v=1", "?v", "?v=", "?x=1&v=2"}) {
        auto r = test::http_get(port, "/item/abc/1.jpg" + query);
        EXPECT_EQ(r.header("Cache-Control"), "max-age=315360000") << query;
        // ASSERT leaves the test here, because the next line dereferences the optional.
        ASSERT_TRUE(r.header("Expires").has_value()) << query;
        auto expires = web::parse_http_date(*r.header("Expires"));
        ASSERT_TRUE(expires.has_value());
        // The header carries whole seconds, so the clock is cut to seconds too. It is read after
        // the answer came, and the tolerance of five seconds covers the time in between.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_NEAR((*expires - now).count(), 315360000, 5) << query;
    }
    // Without "v" the browser asks again every time: a replaced photo shows at once, an unchanged
    // one costs a 304.
    const std::string etag = *test::http_get(port, "/item/abc/1.jpg").header("Etag");
    // 1.jpg holds the four bytes "jpeg", so bytes=0-1 is a proper part and bytes=9- starts past
    // the end.
    const struct {
        std::string query;
        test::Headers headers;
        int status;
    } others[] = {
        {"", {}, 200},
        {"?V=1", {}, 200},
        {"?vv=1", {}, 200},
        {"?x=v", {}, 200},
        {"", {{"If-None-Match", etag}}, 304},
        {"", {{"Range", "bytes=0-1"}}, 206},
        {"", {{"Range", "bytes=9-"}}, 416},
    };
    for (const auto& c : others) {
        auto r = test::http_get(port, "/item/abc/1.jpg" + c.query, c.headers);
        EXPECT_EQ(r.status, c.status) << c.query << c.status;
        EXPECT_EQ(r.header("Cache-Control"), "no-cache") << c.query << c.status;
        EXPECT_FALSE(r.header("Expires").has_value()) << c.query << c.status;
    }
}

TEST_F(StaticFiles, ConditionalRequestsGet304WithoutBody) {
    auto first = test::http_get(port, "/item/abc/1.jpg");
    const std::string etag = *first.header("Etag");
    // Ends in " GMT"; one case below cuts off those four characters to get a date without a zone.
    const std::string modified = *first.header("Last-Modified");
    const std::string long_ago = "Thu, 01 Jan 1970 00:00:00 GMT";
    struct Case {
        test::Headers headers;
        int status;
    };
    // The first case also shows that a tag marked weak with W/ matches the file's strong one, and
    // that a match may come later in the list.
    const Case cases[] = {
        // The list rules are the matcher's (entity_tag_test.cpp); here the answer a match gives.
        {{{"If-None-Match", "\"stale\", W/" + etag}}, 304},
        {{{"If-None-Match", "\"stale\""}}, 200},
        // With If-None-Match present, If-Modified-Since is not looked at.
        {{{"If-None-Match", "\"stale\""}, {"If-Modified-Since", modified}}, 200},
        {{{"If-Modified-Since", modified}}, 304},
        {{{"If-Modified-Since", long_ago}}, 200},
        {{{"If-Modified-Since", "not a date"}}, 200},
        // A date written without a zone counts as UTC.
        {{{"If-Modified-Since", modified.substr(0, modified.size() - 4)}}, 304},
        // A 304 wins over a range.
        {{{"If-None-Match", etag}, {"Range", "bytes=0-1"}}, 304},
    };
    for (const auto& c : cases) {
        auto r = test::http_get(port, "/item/abc/1.jpg", c.headers);
        // With a single header, front and back are the same element and its value is printed
        // twice.
        EXPECT_EQ(r.status, c.status) << c.headers.front().second << " " << c.headers.back().second;
        // A 304 describes no body, so type and length are left out, but the tag stays for the
        // client to go on using.
        if (c.status == 304) {
            EXPECT_EQ(r.body, "");
            EXPECT_FALSE(r.header("Content-Type").has_value());
            EXPECT_FALSE(r.header("Content-Length").has_value());
            EXPECT_EQ(r.header("Etag"), etag);
        }
    }
}

// The first request lets the server see the old content, so the later ones would expose a tag or
// body remembered from it.
TEST_F(StaticFiles, ChangedFileGetsANewEtag) {
    const fs::path file = items() / "abc" / "1.jpg";
    auto before = test::http_get(port, "/item/abc/1.jpg");
    write_file(file, "a longer picture");
    auto after = test::http_get(port, "/item/abc/1.jpg", {{"If-None-Match", *before.header("Etag")}});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "a longer picture");
    EXPECT_EQ(after.header("Etag"), quoted_sha512("a longer picture"));

    // Same size, new content: the new modification time is noticed.
    write_file(file, "another picture!");
    // Both texts are 16 bytes long, so the size gives no hint. Two quick writes can also get the
    // same time from a coarse file system clock, so the time is moved on by hand.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::milliseconds(10));
    auto same_size = test::http_get(port, "/item/abc/1.jpg");
    EXPECT_EQ(same_size.body, "another picture!");
    EXPECT_EQ(same_size.header("Etag"), quoted_sha512("another picture!"));
}

// Size and modification time are made equal on purpose: both contents have four bytes and the time
// is copied. What is left to notice is that the name now leads to a different file.
TEST_F(StaticFiles, FileReplacedByAnotherOfSameSizeAndTimeIsServedAnew) {
    const fs::path file = items() / "abc" / "1.jpg";
    const fs::path replacement = items() / "abc" / "new.tmp";
    EXPECT_EQ(test::http_get(port, "/item/abc/1.jpg").body, "jpeg");
    write_file(replacement, "JPEG");
    fs::last_write_time(replacement, fs::last_write_time(file));
    // The copied time has to be set before this step, as the file must appear under its final name
    // with the old time. Both names lie in one folder, so the rename never has to cross file
    // systems.
    fs::rename(replacement, file);
    auto r = test::http_get(port, "/item/abc/1.jpg");
    EXPECT_EQ(r.body, "JPEG");
    EXPECT_EQ(r.header("Etag"), quoted_sha512("JPEG"));
}

// "BREW" stands for a method the server has no special knowledge of, and it gets the same 405 as
// the known ones. HEAD honours ranges: bytes=10-19 gives 206 and a length of 10.
TEST_F(StaticFiles, OnlyGetAndHeadAreServed) {
    for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
        auto r = test::http_request(port, method, "/item/abc/1.jpg");
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=UTF-8");
    }
    auto head = test::http_request(port, "HEAD", "/item/abc/info.toml.txt", {{"Range", "bytes=10-19"}});
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Length"), "10");
    EXPECT_EQ(head.body, "");
}

// Calls the resolver directly, which allows sizes no fixture file has. On an empty file bytes=0-
// is unsatisfiable, since there is no byte 0, while the suffix bytes=-5 counts as the whole file.
// 18446744073709551615 is the largest 64-bit value and is still read as a number; the longer one
// does not fit, so the header is ignored.
TEST(ByteRange, ResolvesAgainstTheFileSize) {
    using O = web::ByteRange::Outcome;
    struct Case {
        std::string header;
        std::uint64_t size;
        O outcome;
        std::uint64_t first, last;
    };
    const Case cases[] = {
        {"bytes=0-0", 1, O::whole, 0, 0},
        {"bytes=0-", 0, O::unsatisfiable, 0, 0},
        {"bytes=-5", 0, O::whole, 0, 0},
        {"bytes = 2 - 3", 10, O::part, 2, 3},
        {"bytes=18446744073709551615-", 10, O::unsatisfiable, 0, 0},
        {"bytes=99999999999999999999-", 10, O::whole, 0, 0},  // not a number we can read
    };
    for (const auto& c : cases) {
        auto range = web::resolve_range(c.header, c.size);
        EXPECT_EQ(range.outcome, c.outcome) << c.header;
        // The positions are compared only for a part; for the other outcomes the zeros in the
        // cases are fillers.
        if (c.outcome == O::part) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
        }
    }
}

TEST(HttpDate, ReadsTheThreeFormsAndWritesImfFixdate) {
    using namespace std::chrono;
    const sys_seconds expected = sys_days(1994y / November / 6) + 8h + 49min + 37s;
    // All five texts name the same moment: the two-digit year 94 means 1994, a missing zone means
    // UTC, and 09:49:37 +0100 is 08:49:37 UTC.
    for (std::string text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 09:49:37 +0100"})
        EXPECT_EQ(web::parse_http_date(text), expected) << text;
    // A well-formed text is not enough: 31 February and hour 25 are rejected, and an unknown zone
    // makes the whole date unreadable instead of being taken as UTC.
    for (std::string text : {"", "yesterday", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:00:00 GMT",
                             "Sun, 06 Nov 1994 08:49:37 PST8"})
        EXPECT_FALSE(web::parse_http_date(text).has_value()) << text;
    std::string out;
    web::append_http_date(out, expected);
    EXPECT_EQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
}

#ifdef _WIN32
// Windows reads a device name (with any extension) in every folder as the device, and a colon as
// the start of a stream name or a drive. Such names answer at once and never open a device, and
// nothing outside the roots is served.
TEST_F(StaticFiles, DeviceNamesAndStreamsServeNothing) {
    for (const char* target : {"/item/NUL", "/item/nul.txt", "/item/CON", "/item/con.jpg", "/item/COM1", "/item/com1.js",
                               "/item/LPT1", "/item/Lpt1.txt", "/item/abc/AUX", "/item/abc/nul%20.txt",
                               "/item/abc/1.jpg::$DATA", "/item/abc/1.jpg:stream", "/item/abc:x/1.jpg",
                               "/item/C:%5Csecret.txt", "/item/C:secret.txt", "/item/C:..%5Csecret.txt",
                               "/item/..%5Csecret.txt:$DATA"}) {
        const auto r = test::http_get(port, target);
        // Which of the two statuses comes depends on how the name is spelled, so either one is
        // accepted.
        EXPECT_TRUE(r.status == 403 || r.status == 404) << target << ": " << r.status;
        // Looks for the text the fixture writes into secret.txt; the two strings must be changed
        // together.
        EXPECT_EQ(r.body.find("outside the root"), std::string::npos) << target;
    }
    // Names are case-insensitive there: another spelling serves the same file.
    EXPECT_EQ(test::http_get(port, "/item/ABC/1.JPG").body, "jpeg");
}
#endif

// Windows opens "app.js." and "app.js " as "app.js"; served, every such spelling would be one
// more name for the file (and one more entry of what the server keeps of it). On both systems
// they name nothing.
TEST_F(StaticFiles, NamesWithTrailingDotsOrSpacesAreNotFound) {
    // The rule holds for each part of the path, folders included. In 1.jpg%20/ the trailing
    // separator is dropped first, and the name left over still ends in a space.
    for (const char* target : {"/app.js.", "/app.js%20", "/app.js.%20.%20", "/app.js...", "/item/abc/1.jpg.",
                               "/item/abc./1.jpg", "/item/abc%20/1.jpg", "/item/abc/1.jpg%20/"}) {
        const auto r = test::http_get(port, target);
        EXPECT_EQ(r.status, 404) << target;
    }
    // The plain names are still served, so the 404s above come from the spelling and not from
    // missing files.
    EXPECT_EQ(test::http_get(port, "/app.js").body, "js");
    EXPECT_EQ(test::http_get(port, "/item/abc/1.jpg").body, "jpeg");
}

}  // namespace
