// Argument reading for the built-in commands.
#include "shell/args.hpp"

namespace tv::shell {
namespace {

Error invalid(std::string_view name, std::string_view command, std::string_view why) {
    return make_error("invalid args `" + std::string(name) + "` for command `" + std::string(command) +
                      "`: " + std::string(why));
}

}  // namespace

Result<nlohmann::json> parse_args(std::string_view command, std::string_view args_json) {
    if (args_json.empty()) return nlohmann::json::object();
    auto value = nlohmann::json::parse(args_json, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return make_error("invalid args for command `" + std::string(command) +
                          "`: expected a JSON object");
    return value;
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                               std::string_view name) {
    const auto it = args.find(name);
    if (it == args.end()) return invalid(name, command, "missing field `" + std::string(name) + "`");
    if (!it->is_string()) return invalid(name, command, "expected a string");
    return it->get<std::string>();
}

}  // namespace tv::shell
