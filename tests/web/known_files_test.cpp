// The static-file service's table of known files: the least recently used entries go first, and
// it stays within its entry and byte limits whatever paths come.
#include "web/known_files.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using web::detail::KnownFile;
using web::detail::KnownFiles;

namespace {

KnownFiles::Path path(const std::string& name) { return KnownFiles::Path(name.begin(), name.end()); }

KnownFile with_content(std::size_t size) {
    KnownFile file;
    file.size = size;
    file.etag = "\"etag\"";
    file.content = std::make_shared<const std::string>(size, 'x');
    return file;
}

TEST(KnownFiles, LeastRecentlyUsedEntryGoesWhenTheEntryLimitIsReached) {
    KnownFiles files({.entries = 3, .bytes = 1 << 20});
    files.put(path("a"), with_content(1));
    files.put(path("b"), with_content(2));
    files.put(path("c"), with_content(3));
    ASSERT_NE(files.find(path("a")), nullptr);  // a is now used more recently than b
    files.put(path("d"), with_content(4));

    EXPECT_EQ(files.entries(), 3u);
    EXPECT_EQ(files.find(path("b")), nullptr);
    for (const char* kept : {"a", "c", "d"}) {
        const KnownFile* file = files.find(path(kept));
        ASSERT_NE(file, nullptr) << kept;
        EXPECT_EQ(file->content->size(), file->size) << kept;
    }
}

TEST(KnownFiles, ByteLimitCountsPathsAndContentsAndReplacingCountsOnce) {
    KnownFiles files({.entries = 100, .bytes = 10000});
    files.put(path("a"), with_content(3000));
    const std::size_t one = files.bytes();
    EXPECT_GT(one, 3000u);
    files.put(path("a"), with_content(3000));  // the same path again: still one entry
    EXPECT_EQ(files.entries(), 1u);
    EXPECT_EQ(files.bytes(), one);

    files.put(path("b"), with_content(3000));
    files.put(path("c"), with_content(3000));
    files.put(path("d"), with_content(3000));  // four would be over 10000 bytes: a goes
    EXPECT_LE(files.bytes(), 10000u);
    EXPECT_EQ(files.find(path("a")), nullptr);
    EXPECT_NE(files.find(path("d")), nullptr);

    // A long path weighs as much as content: 9000 bytes of path leave room for nothing else.
    files.put(path(std::string(9000 / sizeof(KnownFiles::Path::value_type), 'p')), KnownFile{});
    EXPECT_LE(files.bytes(), 10000u);
    EXPECT_EQ(files.entries(), 1u);
}

TEST(KnownFiles, EverNewLongPathsStayWithinTheDefaultLimits) {
    // 2,000 spellings of 15,000 characters each: 30 MB of paths if every one were kept.
    KnownFiles files;
    const KnownFiles::Limits limits;
    const std::string stem(15000, 's');
    std::size_t most = 0;
    for (int i = 0; i < 2000; ++i) {
        files.put(path(stem + std::to_string(i)), with_content(100));
        EXPECT_LE(files.entries(), limits.entries);
        EXPECT_LE(files.bytes(), limits.bytes);
        most = std::max(most, files.entries());
    }
    EXPECT_GT(most, 100u);  // the limit, not a slip, is what bounds it
    EXPECT_NE(files.find(path(stem + "1999")), nullptr);
    EXPECT_EQ(files.find(path(stem + "0")), nullptr);
}

}  // namespace
