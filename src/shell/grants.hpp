#pragma once
// The pages' permissions: which of the shell's own commands ("plugin:<module>|<command>") each
// window may invoke, and which addresses the URL opener may open. The program's own commands need
// no grant.

#include <span>
#include <string>
#include <string_view>

namespace kestrova::shell {

inline constexpr std::string_view shell_command_prefix = "plugin:";

// Whether the name has the shell-command form "plugin:<module>|<command>" (non-empty parts).
bool is_shell_command(std::string_view name);

// The granted shell commands, module by module, in their full "plugin:<module>|<command>" form.
std::span<const std::string_view> granted_commands();

// The windows every grant applies to: "main" and "hud".
std::span<const std::string_view> granted_windows();

// Exact match of the full name against the grant table, for this calling window.
bool is_granted(std::string_view command, std::string_view window);

// The one refusal sentence for a shell command that is not granted to the caller.
std::string not_allowed_message(std::string_view command);

// The URL opener's allow list, in order; "*" at the end of a pattern matches any rest.
std::span<const std::string_view> url_allow_list();

// Whether one pattern matches the address (literal prefix, then "*" for any rest, or the whole
// address when the pattern has no "*"). Scheme and host are compared without regard to case.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Whether any allow pattern matches.
bool url_allowed(std::string_view url);

}  // namespace kestrova::shell
