/*
 * Follows a dictated text through the LLM cleanup: words are joined with ^ marks, the mode selects
 * prompt, reply schema and token budget, and the reply is turned back into plain text or sorted
 * JSON. The marking and prompt tests call these functions directly. The cleanup tests run polish()
 * against a loopback server, mostly ChatServer with its scripted replies, so that the HTTP
 * exchange and the parsing are real.
 */
#include <gtest/gtest.h>

#include "fakes/local_http_server.h"
#include "llm/llm.h"

namespace app_lib::llm {
namespace {

using nlohmann::json;

// Written out again instead of read from the code under test, so a change of wording has to be
// made here as well.
constexpr std::string_view general_instruction =
    "Clean up the following speech-to-text transcription. The text uses ^ as word separators. Remove the ^ "
    "markers, fix grammar, and output only the cleaned text.";
constexpr std::string_view prescription_instruction =
    "Convert the following raw doctor dictation into the required prescription JSON. The text uses ^ as word "
    "separators. Remove the ^ markers and return only valid JSON matching the required structure.";

// The two are not exact inverses: datamark turns a run of blanks into one mark, so the original
// spacing and line breaks are lost.
TEST(LlmMarking, DatamarkAndUndatamark) {
    EXPECT_EQ(datamark("  one  two\n three "), "one^two^three");
    EXPECT_EQ(datamark(""), "");
    // The no-break space counts as a blank too, so a text of nothing but blanks yields no marks.
    EXPECT_EQ(datamark(" \t\n\u00a0"), "");
    // A ^ already in the input is treated as a separator, so it cannot be told from a mark
    // afterwards.
    EXPECT_EQ(datamark("a^b c"), "a^b^c");
    EXPECT_EQ(datamark("caf\u00e9\u3000ol\u00e9"), "caf\u00e9^ol\u00e9");  // ideographic space

    EXPECT_EQ(undatamark("one^^two"), "one two");
    // A run of marks and blanks in any mix becomes a single space.
    EXPECT_EQ(undatamark("one^ \n^two  three"), "one two three");
    EXPECT_EQ(undatamark("^^^"), "");
    EXPECT_EQ(undatamark(""), "");

    json value = json::parse(R"({"a^b": ["x^y", {"k^": "p^^q", "n": 3, "t": true, "z": null}]})");
    // Changes the value in place and reaches strings at any depth. Object keys keep their ^, since
    // renaming them would break the lookup of fields, and numbers, booleans and null stay as they
    // are.
    undatamark_json_strings(value);
    EXPECT_EQ(value, json::parse(R"({"a^b": ["x y", {"k^": "p q", "n": 3, "t": true, "z": null}]})"));
}

TEST(LlmPrompts, ModesSelectPromptsTemplatesAndFormats) {
    const std::string general = std::string(general_instruction) + "\n\n<transcription>\nhello^world\n</transcription>";
    EXPECT_EQ(user_prompt_for_mode("message", "hello^world"), general);
    EXPECT_EQ(user_prompt_for_mode("email", "hello^world"), general);
    // Mode names are case-sensitive; an unknown spelling gets the general prompt instead of an
    // error.
    EXPECT_EQ(user_prompt_for_mode("Prescription", "hello^world"), general);
    EXPECT_EQ(user_prompt_for_mode("prescription", "hello^world"),
              std::string(prescription_instruction) + "\n\n<transcription>\nhello^world\n</transcription>");
    EXPECT_EQ(user_prompt_for_mode("message", ""),
              std::string(general_instruction) + "\n\n<transcription>\n\n</transcription>");

    const std::string message = system_prompt_for_mode("message");
    EXPECT_EQ(system_prompt_for_mode(""), message);
    EXPECT_EQ(system_prompt_for_mode("Email"), message);
    EXPECT_EQ(system_prompt_for_mode("Prescription"), message);
    EXPECT_NE(system_prompt_for_mode("email"), message);
    EXPECT_NE(system_prompt_for_mode("prescription"), message);
    for (const auto* mode : {"message", "email", "prescription"}) {
        const std::string prompt = system_prompt_for_mode(mode);
        // size() counts bytes, not characters. A prompt edited beyond 1250 to 1550 bytes fails
        // here.
        EXPECT_GE(prompt.size(), 1250u) << mode;
        EXPECT_LE(prompt.size(), 1550u) << mode;
        EXPECT_NE(prompt.back(), '\n') << mode;
        EXPECT_NE(prompt.find("<transcription>"), std::string::npos) << mode;
    }

    EXPECT_EQ(
        response_format_for_mode("message").dump(),
        R"({"schema":{"properties":{"cleaned_text":{"type":"string"}},"required":["cleaned_text"],"type":"object"},"type":"json_object"})");
    EXPECT_EQ(response_format_for_mode("email"), response_format_for_mode("message"));
    EXPECT_EQ(response_format_for_mode("Prescription"), response_format_for_mode("message"));
    // The schema of a plain string, which occurs once for advice and seven times for the fields of
    // a medication.
    const std::string s = R"({"type":"string"})";
    // dump() writes object keys in alphabetical order, while the "required" arrays keep the order
    // in which they were filled. That is why "name" leads there but not among the properties.
    EXPECT_EQ(
        response_format_for_mode("prescription").dump(),
        R"({"schema":{"properties":{"advice":{"items":)" + s +
            R"(,"type":"array"},"medications":{"items":{"properties":{"dosage":)" + s + R"(,"duration":)" + s +
            R"(,"form":)" + s + R"(,"frequency":)" + s + R"(,"instructions":)" + s + R"(,"name":)" + s +
            R"(,"schedule":)" + s +
            R"(},"required":["name","dosage","form","frequency","schedule","duration","instructions"],"type":"object"},"type":"array"}},"required":["medications","advice"],"type":"object"},"type":"json_object"})");
}

// The table fits 1.3 tokens a word, rounded down, then doubled and held between 64 and 1024. For
// 393 words: 510.9 becomes 510, which gives 1020; 394 words give 512 and so 1024. A prescription
// gets twice the final figure, limits included.
TEST(LlmPrompts, TokenBudgetsAndRequestBody) {
    struct Case {
        std::size_t words;
        std::uint32_t plain, prescription;
    };
    for (const Case c :
         {Case{0, 64, 128}, Case{10, 64, 128}, Case{25, 64, 128}, Case{50, 130, 260}, Case{100, 260, 520},
          Case{200, 520, 1040}, Case{393, 1020, 2040}, Case{394, 1024, 2048}, Case{5000, 1024, 2048}}) {
        EXPECT_EQ(token_budget("message", c.words), c.plain) << c.words;
        EXPECT_EQ(token_budget("Email", c.words), c.plain) << c.words;
        EXPECT_EQ(token_budget("prescription", c.words), c.prescription) << c.words;
    }

    // json(...).dump() adds the quotes and escapes the line breaks of the prompts, as they must
    // appear inside the body.
    const std::string expected = R"({"max_tokens":64,"messages":[{"content":)" +
                                 json(system_prompt_for_mode("email")).dump() + R"(,"role":"system"},{"content":)" +
                                 json(user_prompt_for_mode("email", "hello^world")).dump() +
                                 R"(,"role":"user"}],"model":"qwen","response_format":)" +
                                 response_format_for_mode("email").dump() + R"(,"stream":false,"temperature":0.0})";
    // request_body marks the raw text itself: " hello \n world" becomes "hello^world". Two words
    // fall under the lower limit, hence max_tokens 64.
    EXPECT_EQ(request_body(" hello \n world", "email"), expected);
}

// A loopback chat-completion server answering each request with the next scripted reply.
class ChatServer {
public:
    explicit ChatServer(std::vector<std::pair<int, std::string>> replies) : replies_(std::move(replies)) {
        server_.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
            // The index stops at the last reply, which is then repeated: two replies are used as
            // 0, 1, 1 and so on. The list needs at least one entry, because with none at() throws.
            const auto& [status, body] = replies_.at(std::min(count_++, replies_.size() - 1));
            res.status = status;
            res.set_content(body, "application/json");
        });
        server_.start();
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
    std::vector<fakes::ReceivedRequest> received() const { return server_.received(); }

private:
    std::vector<std::pair<int, std::string>> replies_;
    std::size_t count_ = 0;
    // Declared last so that it is destroyed first, while the replies and the counter used by its
    // handler still exist.
    fakes::LocalHttpServer server_;
};

// Wraps the text as the message of a single choice. The content becomes a JSON string, so a JSON
// answer is encoded twice and polish() has to parse it a second time.
std::string with_content(const std::string& content) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

TEST(LlmCleanup, PlainModesTakeCleanedTextOrFallBack) {
    struct Case {
        const char* name;
        std::string input;
        std::string reply;  // the whole answer body
        Result<std::string> expected;
    };
    // Content that is not JSON is used as text with its blanks collapsed. JSON without
    // cleaned_text, or a reply without choices, falls back to the input with marks and blanks
    // tidied. An answer that is too long gives the input back untouched: for 4 words, 16 are
    // accepted and 17 are not.
    const std::vector<Case> cases = {
        {"cleaned_text with blanks around", "so um hello", with_content("  {\"cleaned_text\": \"Hello there.\"}\n"),
         "Hello there."},
        {"line breaks become blanks", "hi sam thanks", with_content(R"({"cleaned_text": "Hi Sam,\n\nThanks"})"),
         "Hi Sam, Thanks"},
        {"marks removed", "a b", with_content(R"({"cleaned_text": "A^b."})"), "A b."},
        {"fenced JSON taken whole", "one two three", with_content("```json\n{\"cleaned_text\": \"x\"}\n```"),
         "```json {\"cleaned_text\": \"x\"} ```"},
        {"plain prose", "one two", with_content("One, two."), "One, two."},
        {"no cleaned_text: the input re-spaced", " one^two  three ", with_content(R"({"other": 1})"), "one two three"},
        {"no choices: the input re-spaced", "one^two", R"({"id": 1})", "one two"},
        {"4 words allow 16", "a b c d", with_content("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"),
         "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
        {"17 words give the input unchanged", " a b  c d ", with_content("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"),
         " a b  c d "},
        {"empty result of a non-empty text fails", "one two", with_content(R"({"cleaned_text": ""})"),
         fail("LLM returned an empty result")},
        {"empty text stays empty", "", with_content(R"({"cleaned_text": ""})"), ""},
        {"server error", "x", "", fail("LLM returned status: 500 Internal Server Error")},
        {"body not JSON", "x", "<html>", fail("")},
    };
    for (const auto& c : cases) {
        // The status depends on the case name, so renaming "server error" in the table would make
        // that case answer 200. Building a std::string makes == compare the text, not the
        // pointers.
        const int status = c.name == std::string("server error") ? 500 : 200;
        ChatServer server({{status, c.reply}});
        const auto got = polish(server.port(), c.input, "message");
        if (c.expected) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.expected) << c.name;
        } else if (c.expected.error().empty()) {
            ASSERT_FALSE(got) << c.name;
            // The rest of the message comes from the JSON parser, so just the fixed beginning is
            // compared.
            EXPECT_TRUE(got.error().starts_with("Failed to parse LLM response: ")) << got.error();
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.expected.error()) << c.name;
        }
    }
}

TEST(LlmCleanup, PrescriptionIsPrettySortedJson) {
    // The three replies are used up in order by the three polish() calls below.
    ChatServer server(
        {{200,
          with_content(
              R"({"medications": [{"name": "Para^cetamol", "dosage": "500^mg", "form": "tablet"}], "advice": ["Drink^water"]})")},
         {200, with_content("```json\n{}\n```")},
         {200, R"({"choices": []})"}});
    auto got = polish(server.port(), "paracetamol five hundred", "prescription");
    ASSERT_TRUE(got) << got.error();
    // Marks are removed inside the values and the keys come out sorted. The medication lacks
    // "frequency" and other required fields, and polish() still accepts it: the schema is sent to
    // the model but not enforced on its reply.
    EXPECT_EQ(
        *got,
        "{\n  \"advice\": [\n    \"Drink water\"\n  ],\n  \"medications\": [\n    {\n      \"dosage\": \"500 mg\",\n"
        "      \"form\": \"tablet\",\n      \"name\": \"Para cetamol\"\n    }\n  ]\n}");
    // A code fence makes the content invalid JSON. Plain modes pass such text through, but a
    // prescription must fail, since its caller expects JSON.
    EXPECT_EQ(polish(server.port(), "x", "prescription").error(), "Prescription mode did not return valid JSON");
    // No content: the input stands in for it, and here it is valid JSON.
    EXPECT_EQ(*polish(server.port(), R"({"advice": []})", "prescription"), "{\n  \"advice\": []\n}");

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 3u);
    // Ties the request that was really sent to the text pinned in TokenBudgetsAndRequestBody.
    EXPECT_EQ(requests[0].body, request_body("paracetamol five hundred", "prescription"));
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
}

TEST(LlmCleanup, APrescriptionNestedTooDeepFailsThePolish) {
    // Two levels give "[[]]". The arrays hold nothing else, so depth is the one thing that differs
    // between the cases.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const std::string too_deep = "Prescription mode returned JSON nested 128 levels deep or more";
    // A million levels (2 MB) would take the stack a level at a time.
    const std::tuple<std::size_t, bool, std::string> cases[] = {
        {1'000'000, false, too_deep}, {128, false, too_deep}, {127, true, json::parse(nested(127)).dump(2)}};
    // The third element is the expected output if the call succeeds and the expected error if not.
    // The depths 127 and 128 lie on either side of the limit.
    for (const auto& [levels, succeeds, text] : cases) {
        ChatServer server({{200, with_content(nested(levels))}});
        const auto got = polish(server.port(), "x", "prescription");
        ASSERT_EQ(got.has_value(), succeeds) << levels;
        EXPECT_EQ(succeeds ? *got : got.error(), text) << levels;
    }
}

TEST(LlmCleanup, AnAnswerWhoseBodyBreaksOffIsUnreadableNotARequestFailure) {
    fakes::LocalHttpServer server;
    server.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        // Promises 100 bytes and sends 5. Status and headers have arrived by then, so the failure
        // counts as a bad answer and must not be reported like an unreachable server.
        res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("{\"cho", 5);
            return false;  // the connection closes with 95 bytes missing
        });
    });
    server.start();
    const auto got = polish(static_cast<std::uint16_t>(server.port()), "hello", "message");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Failed to parse LLM response: ")) << got.error();
}

TEST(LlmCleanup, NoServerIsARequestFailure) {
    // The port outlives the inner block, but the server does not. Its number was free a moment ago
    // and now has no listener, so the connection fails without a guessed port; the scripted reply
    // is not used.
    std::uint16_t port = 0;
    {
        ChatServer gone({{200, "{}"}});
        port = gone.port();
    }
    const auto got = polish(port, "hello", "message");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("LLM request failed: ")) << got.error();
}

}  // namespace
}  // namespace app_lib::llm
