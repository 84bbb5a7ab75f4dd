#include "cli/parse.hpp"
#include "commands/values.hpp"
#include "delivery/http.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenvistrel_cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kTenant = "2a2b7e0c-1d6e-4a52-9a55-0d5b6c1a9e11";

TEST(ParseU64, AcceptsPlainAndPlusSignedDecimal) {
  EXPECT_EQ(parse_u64("0"), 0U);
  EXPECT_EQ(parse_u64("+5"), 5U);
  EXPECT_EQ(parse_u64("010"), 10U);  // decimal, not octal
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ULL);
}

TEST(ParseU64, RejectsWhatGenericIntegerReadersLetThrough) {
  for (const char* text : {"0x10", " 5", "5 ", "", "+", "1e3", "1_000", "5x", "++5", "\xef\xbc\x95"}) {
    EXPECT_EQ(parse_u64(text), std::unexpected(std::string("expected decimal digits"))) << '"' << text << '"';
  }
  EXPECT_EQ(parse_u64("-1"), std::unexpected(std::string("a negative value is not allowed")));
  EXPECT_EQ(parse_u64("-0"), std::unexpected(std::string("a negative value is not allowed")));
  EXPECT_EQ(parse_u64("18446744073709551616"),
            std::unexpected(std::string("18446744073709551616 is not in 0..=18446744073709551615")));
}

TEST(ParseI64, AcceptsBothSignsOverTheWholeRange) {
  EXPECT_EQ(parse_i64("-1"), -1);
  EXPECT_EQ(parse_i64("+7"), 7);
  EXPECT_EQ(parse_i64("-0"), 0);
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
}

TEST(ParseI64, RejectsDoubleSignsSpacesAndOverflow) {
  for (const char* text : {"--1", "+-1", "-+1", "-", " -1", "1.5", "0x1"}) {
    EXPECT_EQ(parse_i64(text), std::unexpected(std::string("expected decimal digits"))) << '"' << text << '"';
  }
  EXPECT_EQ(parse_i64("9223372036854775808"),
            std::unexpected(std::string("9223372036854775808 is not in -9223372036854775808..=9223372036854775807")));
  EXPECT_EQ(parse_i64("-9223372036854775809"),
            std::unexpected(std::string("-9223372036854775809 is not in -9223372036854775808..=9223372036854775807")));
}

TEST(ParseCooldown, RangeIsCheckedAfterReadingASignedNumber) {
  EXPECT_EQ(parse_cooldown("0"), 0U);
  EXPECT_EQ(parse_cooldown("4294967295"), 4294967295U);
  EXPECT_EQ(parse_cooldown("4294967296"), std::unexpected(std::string("4294967296 is not in 0..=4294967295")));
  EXPECT_EQ(parse_cooldown("-1"), std::unexpected(std::string("-1 is not in 0..=4294967295")));
  // The message shows the number read, not the text typed.
  EXPECT_EQ(parse_cooldown("+04294967296"), std::unexpected(std::string("4294967296 is not in 0..=4294967295")));
  // Beyond i64 it is the signed reader's message.
  EXPECT_THAT(parse_cooldown("99999999999999999999").error(), HasSubstr("-9223372036854775808..="));
  EXPECT_EQ(parse_cooldown("1 "), std::unexpected(std::string("expected decimal digits")));
}

TEST(ParseTenant, AcceptsEveryUuidFormAsTheSameTenant) {
  const auto canonical = parse_tenant(kTenant);
  ASSERT_TRUE(canonical);
  for (const char* text : {"2A2B7E0C-1D6E-4A52-9A55-0D5B6C1A9E11", "2a2b7e0c1d6e4a529a550d5b6c1a9e11",
                           "{2a2b7e0c-1d6e-4a52-9a55-0d5b6c1a9e11}", "urn:uuid:2a2b7e0c-1d6e-4a52-9a55-0d5b6c1a9e11"}) {
    const auto tenant = parse_tenant(text);
    ASSERT_TRUE(tenant) << text << ": " << tenant.error();
    EXPECT_EQ(*tenant, *canonical);
    EXPECT_EQ(tenant->to_string(), kTenant);
  }
}

TEST(ParseTenant, ReasonIsTheIdentifierErrorText) {
  for (const char* text : {"not-a-uuid", "URN:UUID:2a2b7e0c-1d6e-4a52-9a55-0d5b6c1a9e11", ""}) {
    const auto tenant = parse_tenant(text);
    ASSERT_FALSE(tenant) << text;
    EXPECT_THAT(tenant.error(), StartsWith("invalid TenantId identifier: ")) << text;
  }
}

std::expected<Cli, EarlyExit> parse(std::vector<std::string> args) { return parse_command_line(args); }

template <class Command>
Command parsed_as(std::vector<std::string> args) {
  auto cli = parse(args);
  if (!cli) {
    ADD_FAILURE() << cli.error().output;
    return {};
  }
  const Command* command = std::get_if<Command>(&cli->command);
  if (command == nullptr) {
    ADD_FAILURE() << "parsed as another command";
    return {};
  }
  return *command;
}

TEST(CommandLine, DefaultsApplyWhenOptionsAreLeftOut) {
  auto cli = parse({"summary"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->state, "quenvistrel.json");
  EXPECT_FALSE(cli->json);
  EXPECT_EQ(parsed_as<RiskCommand>({"risk"}).threshold, 3U);
  EXPECT_EQ(parsed_as<RetentionCommand>({"retention"}).days, 7);
  const auto rule = parsed_as<AlertAddCommand>({"alert-add", "--tenant", kTenant, "--event-type", "login", "--threshold", "2"});
  EXPECT_EQ(rule.cooldown, 1U);
  EXPECT_EQ(rule.threshold, 2U);
  EXPECT_EQ(rule.event_type, "login");
  EXPECT_EQ(rule.tenant.to_string(), kTenant);
}

TEST(CommandLine, GlobalOptionsAreAcceptedBeforeAndAfterTheSubcommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "--state", "other.json", "summary"},
           {"summary", "--json", "--state", "other.json"},
           {"--state=other.json", "summary", "--json"},
       }) {
    auto cli = parse(args);
    ASSERT_TRUE(cli) << cli.error().output;
    EXPECT_TRUE(cli->json);
    EXPECT_EQ(cli->state, "other.json");
    EXPECT_TRUE(std::holds_alternative<SummaryCommand>(cli->command));
  }
}

TEST(CommandLine, ValuesReachTheirCommand) {
  EXPECT_EQ(parsed_as<RetentionCommand>({"retention", "--days=-1"}).days, -1);
  EXPECT_EQ(parsed_as<RetentionCommand>({"retention", "--days", "-1"}).days, -1);
  EXPECT_EQ(parsed_as<RiskCommand>({"risk", "--threshold", "+5"}).threshold, 5U);
  EXPECT_EQ(parsed_as<AlertAddCommand>({"alert-add", "--cooldown", "4294967295", "--tenant", kTenant, "--event-type",
                                        "", "--threshold", "0"})
                .cooldown,
            4294967295U);
  const auto ingest = parsed_as<IngestCommand>({"ingest", "--tenant", "{2A2B7E0C-1D6E-4A52-9A55-0D5B6C1A9E11}", "s.json", "e.json"});
  EXPECT_EQ(ingest.schema, "s.json");
  EXPECT_EQ(ingest.events, "e.json");
  EXPECT_EQ(ingest.tenant.to_string(), kTenant);
  // A second subcommand name is a file path here, not a switch to that command.
  const auto validate = parsed_as<ValidateCommand>({"validate", "summary", "-"});
  EXPECT_EQ(validate.schema, "summary");
  EXPECT_EQ(validate.events, "-");
}

TEST(CommandLine, InlineTextIsExactlyWhatFollowsTheFirstEqualsSign) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--state=", "summary"}, {"summary", "--state="}}) {
    auto cli = parse(args);
    ASSERT_TRUE(cli) << cli.error().output;
    EXPECT_EQ(cli->state, "");
  }
  auto cli = parse({"--state==a=", "summary"});
  ASSERT_TRUE(cli) << cli.error().output;
  EXPECT_EQ(cli->state, "=a=");
  // Words written like inline options keep their text when they are values.
  const auto validate = parsed_as<ValidateCommand>({"validate", "--", "--state=", "--json=x"});
  EXPECT_EQ(validate.schema, "--state=");
  EXPECT_EQ(validate.events, "--json=x");
  const auto rule = parsed_as<AlertAddCommand>({"alert-add", "--event-type", "--tenant=", "--tenant=" + std::string(kTenant),
                                                "--threshold=0", "--cooldown=+7"});
  EXPECT_EQ(rule.event_type, "--tenant=");
  EXPECT_EQ(rule.tenant.to_string(), kTenant);
  EXPECT_EQ(rule.threshold, 0U);
  EXPECT_EQ(rule.cooldown, 7U);
}

TEST(CommandLine, HelpReachedEveryWayIsTheSamePage) {
  auto flag = parse({"alert-add", "--help"});
  auto sub = parse({"help", "alert-add"});
  auto short_flag = parse({"-h", "alert-add"});
  ASSERT_FALSE(flag);
  ASSERT_FALSE(sub);
  ASSERT_FALSE(short_flag);
  EXPECT_EQ(flag.error().output, sub.error().output);
  EXPECT_EQ(flag.error().output, short_flag.error().output);
  EXPECT_EQ(flag.error().status, 0);
  EXPECT_FALSE(flag.error().to_stderr);
  EXPECT_THAT(flag.error().output,
              HasSubstr("--cooldown <COOLDOWN>      Hour buckets after an alert in which the rule stays quiet [default: 1]\n"));

  auto tool = parse({"help"});
  auto none = parse({});
  ASSERT_FALSE(tool);
  ASSERT_FALSE(none);
  EXPECT_EQ(tool.error().output, none.error().output);
  EXPECT_EQ(none.error().status, 2);
  EXPECT_TRUE(none.error().to_stderr);
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatus2) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json"},
           {"risk", "--threshold", "1", "--threshold", "2"},
           {"alert-add", "--tenant", kTenant, "--event-type", "x"},
           {"validate", "only-one.json"},
           {"summary", "--json=false"},
       }) {
    auto cli = parse(args);
    ASSERT_FALSE(cli) << args.front();
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_TRUE(cli.error().to_stderr);
    EXPECT_THAT(cli.error().output, StartsWith("error: "));
    EXPECT_THAT(cli.error().output, HasSubstr("\nUsage: quenvistrelctl"));
  }
}

// Arguments repeated in a usage error follow the rule of every echo: control characters
// escaped, cut to 64 bytes.
TEST(CommandLine, UsageErrorsEchoArgumentsEscapedAndCut) {
  const std::string digits(80, '9');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"risk", "--threshold", "1\x1b[2J"}, "error: invalid value '1\\u001b[2J' for '--threshold <THRESHOLD>': "},
      {{"\x1b]0;x\x07"}, "error: unknown command '\\u001b]0;x\\u0007'\n"},
      {{"summary", "--\x07"}, "error: unexpected argument '--\\u0007'\n"},
      {{"rollups", "--tenant", "\x1b"}, "invalid character: found `\\u001b` at 1\n"},
      {{"risk", "--threshold", digits}, "': " + digits.substr(0, 64) + "\u2026 is not in 0..=18446744073709551615\n"},
  };
  for (const auto& [args, shown] : cases) {
    auto cli = parse(args);
    ASSERT_FALSE(cli) << args.back();
    EXPECT_THAT(cli.error().output, HasSubstr(shown));
    EXPECT_EQ(cli.error().output.find('\x1b'), std::string::npos) << cli.error().output;
  }
}

// quenvistrel-store has the tool's help layout and usage errors, its help subcommand included.
TEST(StoreCommandLine, HelpsAndFailsLikeTheTool) {
  const std::vector<std::string> args{"copy", "from.json", "postgresql:///quen"};
  auto cli = parse_store_command_line(args);
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->from, "from.json");
  EXPECT_EQ(cli->to, "postgresql:///quen");

  auto help = parse_store_command_line(std::vector<std::string>{"help", "copy"});
  auto flag = parse_store_command_line(std::vector<std::string>{"copy", "--help"});
  ASSERT_FALSE(help);
  ASSERT_FALSE(flag);
  EXPECT_EQ(help.error().output, flag.error().output);
  EXPECT_THAT(help.error().output, HasSubstr("\nUsage: quenvistrel-store copy [OPTIONS] <FROM> <TO>\n\nArguments:\n  <FROM>  "));
  auto none = parse_store_command_line(std::vector<std::string>{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().status, 2);
  EXPECT_THAT(none.error().output, HasSubstr("\nCommands:\n  copy  "));

  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"move", "a", "b"}, "error: unknown command 'move'\n\nUsage: quenvistrel-store [OPTIONS] <COMMAND>\n"},
      {{"cpoy", "a", "b"}, "error: unknown command 'cpoy'; did you mean 'copy'?\n"},
      {{"copy", "a"}, "error: <TO> is required\n\nUsage: quenvistrel-store copy [OPTIONS] <FROM> <TO>\n"},
      {{"copy", "a", "b", "c"}, "error: unexpected argument 'c'\n"},
  };
  for (const auto& [words, shown] : errors) {
    auto failed = parse_store_command_line(words);
    ASSERT_FALSE(failed) << words.front();
    EXPECT_EQ(failed.error().status, 2);
    EXPECT_TRUE(failed.error().to_stderr);
    EXPECT_THAT(failed.error().output, StartsWith(shown));
  }
}

TEST(ParseHttpUrl, TakesTheWebsSchemesWithAHostOnly) {
  for (const char* url : {"http://127.0.0.1:9093", "https://am.example/prefix/", "http://u:p@h"}) {
    EXPECT_EQ(parse_http_url(url).value_or(""), url);
  }
  for (const char* url : {"", "127.0.0.1:9093", "ftp://h", "file:///etc/passwd", "http://", "https:///x", "HTTP://h"}) {
    EXPECT_FALSE(parse_http_url(url)) << url;
  }
}

// A password in the alert manager's URL never reaches a message.
TEST(ShownUrl, DropsUserAndPasswordAndEscapesControls) {
  EXPECT_EQ(shown_url("https://user:s3cret@am.example:9093/api/v2/alerts"), "https://am.example:9093/api/v2/alerts");
  EXPECT_EQ(shown_url("http://h/a@b"), "http://h/a@b");
  EXPECT_EQ(shown_url("http://h/\x1b[2J"), "http://h/\\u001b[2J");
}

}  // namespace
}  // namespace quenvistrel_cli
