// The JSON writer: escapes (the two that must be, control characters, text that is not UTF-8)
// and the commas of nested objects and arrays, checked by Python's JSON reader.
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tessary {
namespace {

TEST(JsonWriter, QuotesAndEscapes) {
    const struct {
        std::string Text;
        std::string Quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\""},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         "\"nul\\u0000bell\\u0007del\\u007f\""},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "\"Gr\xc3\xbc\xc3\x9f"
         "e\""},  // UTF-8 stays
        {"Gr\xfc\xdf"
         "e",
         "\"Gr\\u00fc\\u00df"
         "e\""},  // Latin-1 is escaped
    };
    for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.Text), c.Quoted) << c.Quoted;
}

TEST(JsonWriter, NestsAndParses) {
    TQoJsonWriter writer;
    writer.BeginObject();
    writer.Key("a");
    writer.String("1");
    writer.Key("list");
    writer.BeginArray();
    for (const char* value : {"x", "y"}) {
        writer.BeginObject();
        writer.Key("v");
        writer.String(value);
        writer.Key("empty");
        writer.BeginArray();
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("odd \"key\"");
    writer.String(
        "Gr\xfc\xdf"
        "e\n");
    writer.EndObject();
    EXPECT_EQ(writer.Text(),
              "{\"a\": \"1\", \"list\": [{\"v\": \"x\", \"empty\": []}, {\"v\": \"y\", \"empty\": "
              "[]}], \"odd \\\"key\\\"\": \"Gr\\u00fc\\u00dfe\\n\"}");
    const test::CommandResult r =
        test::Run("printf '%s' " + test::ShellQuote(writer.Text()) + " | " + test::Python() +
                  " -c 'import json,sys; o=json.load(sys.stdin); print(o[\"list\"][1][\"v\"], "
                  "repr(o[\"odd \\\"key\\\"\"]))'");
    EXPECT_EQ(r.Out, "y 'Grüße\\n'\n") << r.Err;
}

}  // namespace
}  // namespace tessary
