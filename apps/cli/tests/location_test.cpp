#include "store/location.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quenvistrel_cli {
namespace {

TEST(Location, FormsFollowTheTextAlone) {
  for (const char* database : {"postgresql:///quen", "postgres://u@db1/quen", "service=quen", "dbname = quen",
                               " host=127.0.0.1 port=54321 dbname=q2 user=analyst", "sslmode=require"}) {
    EXPECT_EQ(location_form(database), LocationForm::Database) << database;
  }
  for (const char* file : {"quenvistrel.json", "./postgresql:/q2", "dir/a:b.json", "a=b.json", "dbname", "", "-",
                           "2024-06-01T10:00.json", "/var/lib/q/state.json"}) {
    EXPECT_EQ(location_form(file), LocationForm::File) << file;
  }
  for (const char* unknown : {"postgresql:/q2", "postgressql://h/db", "file:state.json", "C:state.json", "pg+ssl://h"}) {
    EXPECT_EQ(location_form(unknown), LocationForm::Unknown) << unknown;
  }
}

// Passwords are found where libpq finds them: after the first ":" of the user information
// (which ends at the first "@" before any "/"), in a password query parameter, or as the
// password of key=value words, quoted or not; only they are masked.
TEST(Location, ShownWithoutItsPassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"postgresql://quen:quen@/quen", "postgresql://quen:\u2026@/quen"},
      {"postgres://u:p%40ss@db1:5432/q?sslmode=require", "postgres://u:\u2026@db1:5432/q?sslmode=require"},
      {"postgresql:///q?user=u&password=s3cret&host=/tmp", "postgresql:///q?user=u&password=\u2026&host=/tmp"},
      {"postgresql://u@db1/q", "postgresql://u@db1/q"},
      {"postgressql://u:s3cret@h/db", "postgressql://u:\u2026@h/db"},
      {"host=db1 password='a b\\' c' dbname=q", "host=db1 password=\u2026 dbname=q"},
      {"password = s3cret", "password = \u2026"},
      {"dbname=postgresql://u:s3cret@h/q host=x", "dbname=postgresql://u:\u2026@h/q host=x"},
      {"state\n.json", "state\\n.json"},
  };
  for (const auto& [location, shown] : cases) EXPECT_EQ(shown_location(location), shown) << location;
}

TEST(Location, MessagesLoseEveryFormOfThePassword) {
  EXPECT_EQ(without_passwords("in URI: \"postgres://u:p%40ss@[x\" (p@ss)", "postgres://u:p%40ss@[x"),
            "in URI: \"postgres://u:\u2026@[x\" (\u2026)");
  EXPECT_EQ(without_passwords("value \"a b' c\"", "password='a b\\' c'"), "value \"\u2026\"");
  EXPECT_EQ(without_passwords("invalid URI query parameter: \"foo\"", "postgresql://u:s3cret@/x?foo=bar"),
            "invalid URI query parameter: \"foo\"");
}

}  // namespace
}  // namespace quenvistrel_cli
