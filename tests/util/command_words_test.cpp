// The /xs command split by the tool's own rules: what each quoting form gives, and the lines
// that give no command.
#include "util/command_words.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(CommandWords, EachFormSplitsAsWritten) {
    const struct {
        const char* Command;
        std::vector<std::string> Words;
    } cases[] = {
        {"sign.sh key.pem", {"sign.sh", "key.pem"}},
        {"  a \t b  ", {"a", "b"}},
        {R"("C:\Program Files\Signer\sign.exe" --key k)",
         {R"(C:\Program Files\Signer\sign.exe)", "--key", "k"}},
        {R"(C:\tools\sign.exe C:\keys\)", {R"(C:\tools\sign.exe)", R"(C:\keys\)"}},
        {R"(say "a \"quoted\" word")", {"say", R"(a "quoted" word)"}},
        {"say 'it is \"so\"' done", {"say", "it is \"so\"", "done"}},
        {R"(x a"b c"d '' "")", {"x", "ab cd", "", ""}},
        // What a shell would expand or chain stays text for the program.
        {"sign $HOME; rm -rf / | cat `id` >out",
         {"sign", "$HOME;", "rm", "-rf", "/", "|", "cat", "`id`", ">out"}},
    };
    for (const auto& c : cases) {
        const auto words = SplitCommandWords(c.Command);
        ASSERT_TRUE(words.has_value()) << c.Command;
        EXPECT_EQ(*words, c.Words) << c.Command;
    }
}

TEST(CommandWords, LinesThatGiveNoCommand) {
    for (const char* command :
         {"", "   ", "sign \"open", "sign 'open", "sign\nrm x", "a\rb", "\"a\nb\""})
        EXPECT_FALSE(SplitCommandWords(command).has_value()) << command;
}

}  // namespace
}  // namespace tessary
