#include "config/toml_precheck.h"

#include <vector>

#include <fmt/format.h>

namespace vastrel {
namespace {

// The scan's view of the text: whether a key or a value stands at the current
// place, and the open arrays and inline tables around it.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<std::string> run()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skip_string(c);
                continue;
            }
            if (!in_key_ && starts_bare_value(c)) {
                if (!skip_bare_value()) {
                    return non_ascii();
                }
                continue;
            }
            ++at_;
            switch (c) {
            case '#':
                skip_comment();
                break;
            case '\n':
                ++line_;
                if (open_.empty()) {
                    in_key_ = true;
                }
                break;
            case '.':
                if (in_key_ && ++key_dots_ > max_key_dots) {
                    return fmt::format("line {}: keys nested more than {} levels deep are not read", line_,
                                       max_key_dots);
                }
                break;
            case '=':
                in_key_ = false;
                break;
            case '[':
                // At the top of a line this opens a table header, whose name is a key.
                if (!in_key_) {
                    open_.push_back(Bracket::array);
                }
                break;
            case '{':
                open_.push_back(Bracket::inline_table);
                in_key_ = true;
                break;
            case ',':
                in_key_ = !open_.empty() && open_.back() == Bracket::inline_table;
                break;
            case ']':
            case '}':
                if (!open_.empty()) {
                    open_.pop_back();
                    in_key_ = false;
                }
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x80) {
                    return non_ascii();
                }
            }
        }
        return std::nullopt;
    }

private:
    enum class Bracket { array, inline_table };

    bool ahead(std::string_view what) const { return text_.substr(at_).starts_with(what); }

    std::string non_ascii() const
    {
        return fmt::format("line {}: a non-ASCII character stands outside a string or comment", line_);
    }

    // Where the reader's word of a bare value ends.
    static bool ends_bare_value(char c)
    {
        return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
    }

    // A value that is neither a string nor an array or inline table: a number, date,
    // time or boolean. The reader takes everything up to white space, a bracket, a
    // comma or a comment as one word, quotes included. A word starts only where one
    // could not end, so the scan always moves on.
    static bool starts_bare_value(char c) { return !ends_bare_value(c) && c != '[' && c != '{' && c != '='; }

    // Past the word; false at a non-ASCII character in it.
    bool skip_bare_value()
    {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (ends_bare_value(c)) {
                return true;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
            ++at_;
        }
        return true;
    }

    void skip_comment()
    {
        while (at_ < text_.size() && text_[at_] != '\n') {
            ++at_;
        }
    }

    // From the opening quote to after the closing one. Basic strings ("...") know
    // backslash escapes, literal ones ('...') do not; a tripled quote spans lines and
    // may end with up to two more quotes that belong to the text.
    void skip_string(char quote)
    {
        const std::string triple(3, quote);
        const bool multi_line = ahead(triple);
        at_ += multi_line ? 3 : 1;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\\' && quote == '"') {
                if (at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
                    ++line_;
                }
                at_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!multi_line) {
                    return;  // an unterminated string; the reader reports it
                }
                ++line_;
            }
            if (c != quote) {
                ++at_;
                continue;
            }
            if (!multi_line) {
                ++at_;
                return;
            }
            if (ahead(triple)) {
                at_ += 3;
                for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) {
                    ++at_;
                }
                return;
            }
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    bool in_key_ = true;
    std::size_t key_dots_ = 0;
    std::vector<Bracket> open_;
};

}  // namespace

std::optional<std::string> toml_precheck(std::string_view text) { return Scanner(text).run(); }

}  // namespace vastrel
