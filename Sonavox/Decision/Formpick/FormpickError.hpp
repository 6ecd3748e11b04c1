#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// Everything the Formpick classifier refuses: the question, the model's interface and its outputs.
class FormpickError : public std::runtime_error {
public:
    enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    static FormpickError invalidOptionCount(int count) { return {Kind::invalidOptionCount, count, {}}; }
    static FormpickError emptyOption(int index) { return {Kind::emptyOption, index, {}}; }
    static FormpickError invalidModel(const std::string& message) { return {Kind::invalidModel, 0, message}; }
    static FormpickError invalidOutput(const std::string& message) { return {Kind::invalidOutput, 0, message}; }
    static FormpickError emptyContext() { return {Kind::emptyContext, 0, {}}; }

    Kind kind() const { return kind_; }
    // The option count or index of the cases that carry one.
    int number() const { return number_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

    friend bool operator==(const FormpickError& a, const FormpickError& b) {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.message_ == b.message_;
    }

private:
    FormpickError(Kind kind, int number, const std::string& message);

    Kind kind_;
    int number_;
    std::string message_;
};

}  // namespace sonavox
