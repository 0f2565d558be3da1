// The connection pool: lazy opening, lease reuse and limits, pragmas, and use from many threads.
#include "db/database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string pragmaText(db::connection& conn, const std::string& pragma) {
    std::string value;
    auto read = conn.forEach("PRAGMA " + pragma, [&](const db::statement& s) { value = s.columnText(0); });
    EXPECT_TRUE(read) << read.error();
    return value;
}

// open only records the path. The file appears with the first statement, so a bad location
// surfaces when a connection is leased, as the next test shows.
TEST(databaseTest, fileIsCreatedOnFirstUseNotOnOpen) {
    testing_support::tempDir dir("db-lazy");
    auto path = dir.path() / "lazy.db";
    auto database = db::database::open(path.string());
    EXPECT_EQ(database->path(), path.string());
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_TRUE(database->exec("CREATE TABLE t (n)"));
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The error is SQLite's own message. execute on the database fails with the same text, since it
// can't get a connection either.
TEST(databaseTest, unopenableFileFailsTheLeaseWithSqliteText) {
    testing_support::tempDir dir("db-missing");
    auto database = db::database::open((dir.path() / "no-such-folder" / "x.db").string());
    auto leased = database->acquire();
    ASSERT_FALSE(leased);
    EXPECT_EQ(leased.error(), "unable to open database file");
    auto changed = database->execute("CREATE TABLE t (n)");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "unable to open database file");
}

TEST(databaseTest, everyConnectionWaitsTwoMinutesAndSyncsNormally) {
    testing_support::tempDir dir("db-pragmas");
    auto database = db::database::open((dir.path() / "p.db").string());
    auto first = database->acquire();
    auto second = database->acquire();
    ASSERT_TRUE(first && second);
    EXPECT_NE(&**first, &**second);
    for (db::connection* conn : {&**first, &**second}) {
        EXPECT_EQ(pragmaText(*conn, "busy_timeout"), "120000");
        EXPECT_EQ(pragmaText(*conn, "synchronous"), "1");  // NORMAL
    }
}

// Dropping a lease puts its connection on the idle list, and the next acquire takes that same one.
// With kMaxIdle + 3 leases released together, only kMaxIdle stay idle.
TEST(databaseTest, leasesGoBackToThePoolUpToTheIdleLimit) {
    testing_support::tempDir dir("db-pool");
    auto database = db::database::open((dir.path() / "pool.db").string());
    db::connection* firstConnection = nullptr;
    {
        auto leased = database->acquire();
        ASSERT_TRUE(leased);
        firstConnection = &**leased;
        EXPECT_EQ(database->idleCount(), 0u);
    }
    EXPECT_EQ(database->idleCount(), 1u);
    {
        auto again = database->acquire();
        ASSERT_TRUE(again);
        EXPECT_EQ(&**again, firstConnection);  // reused, not reopened
    }

    std::vector<db::lease> many;
    for (std::size_t i = 0; i < db::database::kMaxIdle + 3; ++i) {
        auto leased = database->acquire();
        ASSERT_TRUE(leased) << leased.error();
        many.push_back(std::move(*leased));
    }
    many.clear();
    EXPECT_EQ(database->idleCount(), db::database::kMaxIdle);
}

// A lease released inside an open transaction must not pass that transaction on. The next lease is
// in autocommit mode, and the uncommitted row is gone.
TEST(databaseTest, connectionLeftInATransactionIsNotReused) {
    testing_support::tempDir dir("db-txn");
    auto database = db::database::open((dir.path() / "txn.db").string());
    ASSERT_TRUE(database->exec("CREATE TABLE t (n)"));
    {
        auto leased = database->acquire();
        ASSERT_TRUE(leased);
        ASSERT_TRUE((*leased)->exec("BEGIN; INSERT INTO t VALUES (1);"));
    }
    auto next = database->acquire();
    ASSERT_TRUE(next);
    EXPECT_TRUE((*next)->inAutocommit());
    std::int64_t rows = -1;
    ASSERT_TRUE(
        (*next)->forEach("SELECT count(*) FROM t", [&](const db::statement& s) { rows = s.columnInt64(0); }));
    EXPECT_EQ(rows, 0);  // the abandoned insert was rolled back
}

// insert returns the new row's rowid: 1 for the first row, 40 when the id is given. execute
// returns the changed-row count, 2 here.
TEST(databaseTest, insertGivesTheNewRowid) {
    testing_support::tempDir dir("db-insert");
    auto database = db::database::open((dir.path() / "i.db").string());
    ASSERT_TRUE(database->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
    auto first = database->insert("INSERT INTO t (name) VALUES (?)", "a");
    auto second = database->insert("INSERT INTO t (id, name) VALUES (?, ?)", 40, "b");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 40);
    auto changed = database->execute("UPDATE t SET name = ? WHERE id > ?", "z", 0);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 2);
}

// Writers and readers on their own leases at once, as scans, metadata passes and handlers do.
// With the write-ahead log readers never block writers, and the busy time-out queues writers,
// so no call may fail with "database is locked".
TEST(databaseTest, concurrentWritersAndReadersUnderWalSeeNoErrors) {
    testing_support::tempDir dir("db-threads");
    auto database = db::database::open((dir.path() / "threads.db").string());
    ASSERT_TRUE(database->exec(
        "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, writer INTEGER, n INTEGER);"));

    // Each writer inserts 150 rows on one lease it keeps; each reader takes a fresh lease for each
    // of its 100 counts.
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRowsPerWriter = 150;
    // Only the first failure's text is kept, because only one thread sees failures++ return 0.
    // That way no two threads write the strings at once.
    std::atomic<int> failures{0};
    std::vector<std::string> firstErrors(kWriters + kReaders);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            auto leased = database->acquire();
            // void(...) lets the void lambda bump the counter and return in one statement.
            if (!leased) return void(++failures);
            for (int i = 0; i < kRowsPerWriter; ++i) {
                auto changed = (*leased)->execute("INSERT INTO t (writer, n) VALUES (?, ?)", w, i);
                if (!changed) {
                    if (failures++ == 0) firstErrors[w] = changed.error();
                    return;
                }
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            std::int64_t lastCount = 0;
            for (int i = 0; i < 100; ++i) {
                auto leased = database->acquire();  // a fresh lease each time, as handlers do
                if (!leased) return void(++failures);
                std::int64_t count = 0;
                auto read = (*leased)->forEach("SELECT count(*) FROM t",
                                               [&](const db::statement& s) { count = s.columnInt64(0); });
                // Counts only grow: a reader sees committed rows, never a partial state.
                if (!read || count < lastCount) {
                    if (failures++ == 0) firstErrors[kWriters + r] = read ? "count went down" : read.error();
                    return;
                }
                lastCount = count;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Printing every slot shows the single recorded error next to the count.
    EXPECT_EQ(failures.load(), 0) << testing::PrintToString(firstErrors);

    std::int64_t total = 0;
    ASSERT_TRUE(database->forEach("SELECT count(*) FROM t",
                                  [&](const db::statement& s) { total = s.columnInt64(0); }));
    // 4 writers times 150 rows gives 600, so every insert committed.
    EXPECT_EQ(total, kWriters * kRowsPerWriter);
}

}  // namespace
