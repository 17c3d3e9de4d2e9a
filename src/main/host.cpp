/*
 * Turns each kind of command result into one Answer for the reply function: a failure goes to the
 * Error overload, text stays text, and a View stays whole for the host to write.
 */
#include "main/host.hpp"

namespace tv {

std::string Answer::into_text() && {
    if (view) return serialize_view(*view);
    return std::move(text);
}

void Reply::operator()(Result<std::string> text) const {
    if (!text) return (*this)(std::move(text).error());
    fn_(Answer{std::move(text).value(), std::nullopt});
}

void Reply::operator()(Result<View> view) const {
    if (!view) return (*this)(std::move(view).error());
    fn_(Answer{{}, std::move(view).value()});
}

void Reply::operator()(Result<std::optional<View>> view) const {
    if (!view) return (*this)(std::move(view).error());
    // An empty optional answers with JSON null.
    if (!*view) return fn_(Answer{"null", std::nullopt});
    fn_(Answer{{}, std::move(**view)});
}

}  // namespace tv
