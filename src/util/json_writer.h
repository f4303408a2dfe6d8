// A small JSON writer for reports meant for scripts: strings quoted and escaped as RFC 8259
// asks (control characters as \uXXXX, the text itself kept as UTF-8), objects and arrays
// nested as the caller opens and closes them, commas placed by the writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// The text as a JSON string, quotes included. Text that is not valid UTF-8 is read as Latin-1.
std::string JsonQuote(std::string_view text);

class TQoJsonWriter {
  public:
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The name of the next member of the open object.
    void Key(std::string_view name);
    void String(std::string_view value);
    void Integer(long long value);
    void Boolean(bool value);
    void Null();
    const std::string& Text() const noexcept { return FText; }

  private:
    void Open(char bracket);
    void Close(char bracket);
    void BeforeValue();

    std::string FText;
    std::vector<bool> FFirst;  // per open object or array: nothing written in it yet
    bool FAfterKey = false;
};

}  // namespace tessary
