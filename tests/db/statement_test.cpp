// Statements and connections against a real SQLite file: exec, binds, column reads, error texts.
#include "db/database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Holds one lease for the whole test. Members are built in order: dir_, then database_ from dir_'s
// path, then lease_. They are destroyed in reverse, so the lease goes back before the database is
// released.
class statementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto leased = database_->acquire();
        ASSERT_TRUE(leased) << leased.error();
        // The optional lets the lease be set after construction; a failed acquire stops the test
        // here.
        lease_.emplace(std::move(*leased));
    }

    // Valid only once SetUp has emplaced the lease.
    db::connection& conn() { return **lease_; }

    testing_support::tempDir dir_{"db-statement"};
    std::shared_ptr<db::database> database_ = db::database::open((dir_.path() / "test.db").string());
    std::optional<db::lease> lease_;
};

// exec runs the semicolon-separated statements in order, so the update sees both inserts: 1 and 2
// become 10 and 20.
TEST_F(statementTest, execRunsEveryStatementInOrder) {
    auto done = conn().exec(
        "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"
        "UPDATE t SET n = n * 10;");
    ASSERT_TRUE(done) << done.error();
    std::vector<std::int64_t> seen;
    auto read = conn().forEach("SELECT n FROM t ORDER BY n",
                               [&](const db::statement& row) { seen.push_back(row.columnInt64(0)); });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 20}));
}

// The ALTER fails because column a exists. exec stops there with SQLite's message, and the CREATE
// after it never runs.
TEST_F(statementTest, execStopsAtTheFirstFailureWithSqliteMessage) {
    auto done = conn().exec(
        "CREATE TABLE t (a INTEGER); ALTER TABLE t ADD COLUMN a INTEGER; CREATE TABLE after (x);");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "duplicate column name: a");
    // The statement after the failing one never ran.
    auto probe = conn().exec("SELECT * FROM after");
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), "no such table: after");
}

// Extreme 64-bit values, text with an embedded NUL and a blob holding 0x00 and 0xff must all read
// back unchanged. The last column binds nullptr and reads as NULL.
TEST_F(statementTest, valuesRoundTripThroughBindAndColumns) {
    ASSERT_TRUE(conn().exec("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB, z)"));
    // The s suffix keeps the bytes after the NUL; a plain literal would end the string there.
    const std::string withNul = "artist\0album"s;
    const std::string bytes = "\x00\xff\x01"s;
    struct row {
        std::int64_t i;
        double r;
    };
    const std::vector<row> rows = {
        {std::numeric_limits<std::int64_t>::max(), 1.5},
        {std::numeric_limits<std::int64_t>::min(), -0.25},
        {0, 0.0},
    };
    for (const auto& r : rows) {
        // db::blob makes the bytes bind as a BLOB, while the std::string binds as TEXT; the typeof
        // columns check both.
        auto changed = conn().execute("INSERT INTO v VALUES (?, ?, ?, ?, ?)", r.i, r.r, withNul,
                                      db::blob{bytes}, nullptr);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, 1);
    }

    std::size_t index = 0;
    auto read = conn().forEach("SELECT i, r, t, b, z, typeof(t), typeof(b) FROM v ORDER BY rowid",
                               [&](const db::statement& s) {
                                   SCOPED_TRACE(index);
                                   // An ASSERT inside the callback only leaves the callback, so
                                   // the row total is checked again after forEach.
                                   ASSERT_LT(index, rows.size());
                                   EXPECT_EQ(s.columnInt64(0), rows[index].i);
                                   EXPECT_EQ(s.columnDouble(1), rows[index].r);
                                   EXPECT_EQ(s.columnText(2), withNul);
                                   EXPECT_EQ(s.columnBlob(3), bytes);
                                   EXPECT_TRUE(s.columnIsNull(4));
                                   EXPECT_FALSE(s.columnIsNull(0));
                                   // A NULL column reads back as empty text.
                                   EXPECT_EQ(s.columnText(4), "");
                                   EXPECT_EQ(s.columnText(5), "text");
                                   EXPECT_EQ(s.columnText(6), "blob");
                                   ++index;
                               });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(index, rows.size());
}

// An empty optional binds NULL and a filled one binds its value. true binds as the integer 1, and
// a string_view binds as text.
TEST_F(statementTest, optionalsBoolsAndStringViewsBind) {
    ASSERT_TRUE(conn().exec("CREATE TABLE o (a, b, c, d)"));
    std::optional<std::int64_t> none;
    std::optional<std::string> some = "x";
    std::string_view view = "view";
    ASSERT_TRUE(conn().execute("INSERT INTO o VALUES (?, ?, ?, ?)", none, some, true, view));
    auto read = conn().forEach("SELECT typeof(a), b, c, d FROM o", [](const db::statement& s) {
        EXPECT_EQ(s.columnText(0), "null");
        EXPECT_EQ(s.columnText(1), "x");
        EXPECT_EQ(s.columnInt64(2), 1);
        EXPECT_EQ(s.columnText(3), "view");
    });
    ASSERT_TRUE(read) << read.error();
}

// Once a step reports done, reset lets the statement bind and run again; three runs give rowids 1
// to 3.
TEST_F(statementTest, preparedStatementRunsAgainAfterReset) {
    ASSERT_TRUE(conn().exec("CREATE TABLE p (n INTEGER PRIMARY KEY, label TEXT)"));
    auto insert = conn().prepare("INSERT INTO p (label) VALUES (?)");
    ASSERT_TRUE(insert) << insert.error();
    for (std::string label : {"a", "b", "c"}) {
        ASSERT_TRUE(insert->bind(label));
        auto stepped = insert->step();
        ASSERT_TRUE(stepped) << stepped.error();
        EXPECT_EQ(*stepped, db::stepResult::done);
        insert->reset();
    }
    EXPECT_EQ(conn().lastInsertRowid(), 3);

    auto count = conn().prepare("SELECT count(*) FROM p");
    ASSERT_TRUE(count);
    // A one-row SELECT steps to row, then to done.
    EXPECT_EQ(*count->step(), db::stepResult::row);
    EXPECT_EQ(count->columnInt64(0), 3);
    EXPECT_EQ(*count->step(), db::stepResult::done);
}

// The trailing 2 binds the placeholder, leaving rows 2 and 3. A callback returning false stops
// after the first of them, and forEach still succeeds.
TEST_F(statementTest, forEachStopsWhenTheCallbackSaysSo) {
    ASSERT_TRUE(conn().exec("CREATE TABLE s (n); INSERT INTO s VALUES (1), (2), (3);"));
    int visited = 0;
    auto read = conn().forEach(
        "SELECT n FROM s WHERE n >= ? ORDER BY n",
        [&](const db::statement&) {
            ++visited;
            return false;
        },
        2);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(visited, 1);
}

// Every case runs with the same two values, "k" and 2. The count check afterwards shows that no
// case wrote anything, not even the text whose first statement was an insert.
TEST_F(statementTest, failuresComeBackAsSqliteTexts) {
    ASSERT_TRUE(conn().exec("CREATE TABLE u (k TEXT PRIMARY KEY, n INTEGER NOT NULL)"));
    ASSERT_TRUE(conn().execute("INSERT INTO u VALUES (?, ?)", "k", 1));

    struct failure {
        const char* sql;
        std::string expected;
    };
    const std::vector<failure> cases = {
        {"INSERT INTO u VALUES (?, ?)", "UNIQUE constraint failed: u.k"},
        {"SELECT absent FROM u WHERE k = ? AND n = ?", "no such column: absent"},
        {"INSERT INTO missing VALUES (?, ?)", "no such table: missing"},
        {"INSERT INTO u VALUES (?, ?); DELETE FROM u", "more than one statement in the text"},
        {"SELECT ?", "statement has 1 placeholders but 2 values were given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto result = conn().execute(c.sql, "k", 2);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
    // The failed statements changed nothing.
    std::int64_t rows = 0;
    ASSERT_TRUE(
        conn().forEach("SELECT count(*) FROM u", [&](const db::statement& s) { rows = s.columnInt64(0); }));
    EXPECT_EQ(rows, 1);
}

// A trailing semicolon, white space and a comment after one statement do not count as a second
// statement, unlike the failure case above.
TEST_F(statementTest, trailingSemicolonsAndCommentsAreOneStatement) {
    auto changed = conn().execute("CREATE TABLE c (n); -- trailing note\n");
    ASSERT_TRUE(changed) << changed.error();
}

}  // namespace
