/*
 * Exercises the SQLite wrapper against a real database file, made afresh for each test with one
 * table t. Statements are prepared from the database, bound, run or stepped, and read column by
 * column. Failures come back as results carrying SQLite's own message, except for misuse of
 * prepare, which throws. The tests share nothing but the fixture's way of opening the database and
 * counting rows.
 */
#include "record/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace korvel::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_ / "test.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(*opened));
    // No declared type: values keep the storage class they were given.
    ASSERT_TRUE(db_->exec("CREATE TABLE t (v)"));
  }

  std::int64_t rowCount(Database& db) {
    auto count = db.prepare("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(count && count->step());
    // COUNT(*) always yields one row holding an integer, so -1 can't be mistaken for a real count.
    return count->columnInt64(0).value_or(-1);
  }

  test::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the database is closed before its folder goes
  // away.
  std::optional<Database> db_;
};

TEST_F(SqliteTest, ColumnReadersAcceptOnlyValuesOfTheirType) {
  auto insert = db_->prepare("INSERT INTO t (v) VALUES (?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->run());  // unbound: NULL
  for (std::string_view text : {"1.5", "abc", "2.5x", "", "x'); DROP TABLE t; --"}) {
    // SQLite refuses to bind to a statement that has been stepped and not reset since.
    insert->reset();
    ASSERT_TRUE(insert->bind(1, text));
    ASSERT_TRUE(insert->run());
  }
  insert->reset();
  ASSERT_TRUE(insert->bind(1, 7));
  ASSERT_TRUE(insert->run());
  insert->reset();
  ASSERT_TRUE(insert->bind(1, 0.25));
  ASSERT_TRUE(insert->run());

  struct Expected {
    std::optional<std::string> text;
    std::optional<double> real;
    std::optional<std::int64_t> integer;
  };
  // One entry per inserted row, in order. Text gives a number only if all of it is one, so "2.5x"
  // is not read as 2.5. Nothing is rounded to an integer either: 0.25 has none, while 7 can be
  // read in all three ways.
  const Expected expected[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"1.5", 1.5, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"2.5x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"x'); DROP TABLE t; --", std::nullopt, std::nullopt},  // stored as a value, not run
      {"7", 7.0, 7},
      {"0.25", 0.25, std::nullopt},
  };
  auto select = db_->prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(select);
  for (const auto& want : expected) {
    auto row = select->step();
    ASSERT_TRUE(row && *row);
    // Text is read first on purpose of the check: SQLite may convert a number in place for it, and
    // 7 must still come out as a double and an integer afterwards.
    auto text = select->columnText(0);
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, want.text);
    EXPECT_EQ(select->columnDouble(0), want.real);
    EXPECT_EQ(select->columnInt64(0), want.integer);
  }
  // The end of the rows is a success holding false, not an error.
  auto end = select->step();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(SqliteTest, TransactionKeepsRowsOnlyWhenCommitted) {
  {
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (1)"));
  }  // dropped without commit
  EXPECT_EQ(rowCount(*db_), 0);

  // SQLite doesn't nest BEGIN, so this also shows that the dropped transaction was really ended.
  auto tx = Transaction::begin(*db_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(rowCount(*db_), 2);
  // Counts the last INSERT alone, not the two rows of the transaction.
  EXPECT_EQ(db_->changes(), 1);
}

TEST_F(SqliteTest, ErrorsCarryTheMessageAndKind) {
  // An unknown table is found while preparing; the broken constraint below only shows when the
  // statement runs.
  auto missing = db_->prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no such table: nowhere");

  ASSERT_TRUE(db_->exec("CREATE TABLE strict_t (v TEXT NOT NULL)"));
  auto insert = db_->prepare("INSERT INTO strict_t (v) VALUES (?)");
  ASSERT_TRUE(insert);
  // The parameter was never bound and is therefore NULL, which the column forbids. sysCode holds
  // the extended code, which tells NOT NULL from other constraints.
  auto status = insert->run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "NOT NULL constraint failed: strict_t.v");
  EXPECT_TRUE(status.error().is(ErrorKind::Invalid));
  EXPECT_EQ(status.error().sysCode(), SQLITE_CONSTRAINT_NOTNULL);
}

TEST_F(SqliteTest, BindAllStopsAtTheFirstFailure) {
  auto insert = db_->prepare("INSERT INTO t (v) VALUES (?)");
  ASSERT_TRUE(insert);
  // Values go to parameters 1, 2 and so on, so "two" is meant for a second parameter that doesn't
  // exist.
  auto status = insert->bindAll(1, "two");  // the statement has one parameter
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "column index out of range");
}

TEST_F(SqliteTest, RefusesMoreThanOneStatementInOnePrepare) {
  // Two statements in one text are a mistake in the calling code, hence an exception rather than
  // an error result. A semicolon with only a blank after it is accepted.
  EXPECT_THROW((void)db_->prepare("SELECT 1; SELECT 2"), std::logic_error);
  EXPECT_TRUE(db_->prepare("SELECT 1; "));
}

}  // namespace
}  // namespace korvel::sqlite
