// The strict JSON reader on any bytes: parse() and the record readers never crash, a parsed value
// written compactly reads back the same, and a record read back from what it writes is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "store/records.h"

namespace {

using app_lib::json::Json;
namespace state = app_lib::store::state;

// A record read from `text` writes a value that reads back as the same record.
template <class T>
void check_record(std::string_view text) {
    auto read = state::from_json_text<T>(text);
    if (!read) return;
    const Json written = state::to_json(*read);
    auto again = state::from_json_value<T>(written);
    if (!again || state::to_json(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = app_lib::json::parse(text)) {
        auto again = app_lib::json::parse(app_lib::json::to_compact(*parsed));
        if (!again || *again != *parsed) std::abort();
    }
    check_record<state::Settings>(text);
    check_record<state::AuthState>(text);
    check_record<state::TranscriptionEntry>(text);
    check_record<state::SnippetEntry>(text);
    check_record<state::DictionaryEntry>(text);
    return 0;
}
