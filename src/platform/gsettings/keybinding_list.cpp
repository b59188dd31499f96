/*
 * Parses the array of strings that gsettings prints and prints it again with one more path.
 * list_with() hands the text to a ListReader, which consumes it from the front and gives either
 * the complete list or nothing; variant_string() then quotes each item for the new text. Reading
 * is strict because the result replaces the user's whole list: a half-understood text would lose
 * entries.
 */
#include "platform/gsettings/keybinding_list.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"

namespace app_lib::platform::gsettings {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a printed GVariant array of strings, front to back.
class ListReader {
public:
    // Keeps only a view, so the text must outlive the reader. One reader serves one strings()
    // call, which uses the text up.
    explicit ListReader(std::string_view text) : rest_(text) {}

    std::optional<std::vector<std::string>> strings() {
        skip_blanks();
        // An empty array carries its type, as its items cannot show it: "@as []" becomes " []",
        // and take() skips the blank before the bracket.
        if (rest_.starts_with("@as")) rest_.remove_prefix(3);
        if (!take('[')) return std::nullopt;
        std::vector<std::string> items;
        if (!take(']')) {
            do {
                auto item = string();
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            } while (take(','));
            if (!take(']')) return std::nullopt;
        }
        skip_blanks();
        // Text left after the closing bracket means this was not a plain array.
        if (!rest_.empty()) return std::nullopt;
        return items;
    }

private:
    void skip_blanks() {
        while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
    }

    // On a mismatch only blanks are consumed, so the caller can go on to test for another
    // character.
    bool take(char c) {
        skip_blanks();
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }

    // One string in single or double quotes; of the escapes only those of quotes and backslashes,
    // which are all a path of dconf can need.
    std::optional<std::string> string() {
        skip_blanks();
        if (rest_.empty() || (rest_.front() != '\'' && rest_.front() != '"')) return std::nullopt;
        const char quote = rest_.front();
        rest_.remove_prefix(1);
        std::string out;
        // Only the quote that opened the string ends it: "/b'/" in double quotes yields /b'/. An
        // escaped quote is consumed in the body and never reaches this test.
        while (!rest_.empty() && rest_.front() != quote) {
            char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '\\') {
                // Any other escape fails the whole list instead of being copied wrongly.
                if (rest_.empty() || (rest_.front() != '\\' && rest_.front() != '\'' && rest_.front() != '"'))
                    return std::nullopt;
                c = rest_.front();
                rest_.remove_prefix(1);
            }
            out.push_back(c);
        }
        // The text ended before the closing quote.
        if (rest_.empty()) return std::nullopt;
        rest_.remove_prefix(1);
        return out;
    }

    std::string_view rest_;
};

}  // namespace

std::string variant_string(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

Result<std::optional<std::string>> list_with(std::string_view printed, std::string_view path) {
    auto items = ListReader(printed).strings();
    if (!items) {
        return fail(fmt::format("GNOME's list of custom shortcuts reads \"{}\", which is no list of paths",
                                unicode::trim_end(printed)));
    }
    // An exact comparison, so a path that differs only in its final slash counts as another entry.
    if (std::find(items->begin(), items->end(), path) != items->end()) return std::optional<std::string>();
    items->emplace_back(path);
    std::string out = "[";
    // With /a/ listed and /b/ added this gives ['/a/', '/b/'].
    for (std::size_t i = 0; i < items->size(); ++i) out += (i ? ", " : "") + variant_string((*items)[i]);
    return std::optional<std::string>(out + "]");
}

}  // namespace app_lib::platform::gsettings
