/*
 * Keeps help text for CLI11 commands in a registry keyed by App pointer and renders usage and help
 * pages from it. AddCommand, Describe, Hide and SetHandler fill the registry, and FormatUsage and
 * FormatHelp read it together with CLI11's own options and subcommands. SetHandler installs CLI11
 * callbacks that run a Handler and store any failure in LastFailure instead of throwing, so the
 * caller checks that slot after parsing.
 */
#include "cmd/command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "base/strings.h"
#include "base/term.h"

namespace tovik::cmd {
namespace {

struct CommandDoc {
  std::string synopsis;  // use line after the command word
  std::string short_help;
  std::string long_help;
  bool hidden = false;
  bool runnable = false;
};

// A function-local static, so it is built on first use whatever the order of static
// initialisation.
std::map<const CLI::App*, CommandDoc>& Docs() {
  static std::map<const CLI::App*, CommandDoc> docs;
  return docs;
}

// A command that was never registered gets an empty record: not hidden, not runnable, no text.
const CommandDoc& DocOf(const CLI::App* command) {
  static const CommandDoc kEmpty;
  auto it = Docs().find(command);
  return it == Docs().end() ? kEmpty : it->second;
}

std::vector<const CLI::App*> VisibleChildren(const CLI::App* command) {
  std::vector<const CLI::App*> children;
  // The filter keeps every subcommand; hidden ones are then dropped and the rest sorted by name.
  for (const CLI::App* child : const_cast<CLI::App*>(command)->get_subcommands([](CLI::App*) { return true; })) {
    if (!DocOf(child).hidden) children.push_back(child);
  }
  std::sort(children.begin(), children.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
  return children;
}

std::string FlagNames(const CLI::Option* option) {
  std::string names;
  const auto shorts = option->get_snames();
  // Options without a short name get four spaces so long names line up: "-v, --verbose" above "
  // --output string".
  names = shorts.empty() ? "    " : "-" + shorts.front() + ", ";
  names += "--" + option->get_lnames().front();
  if (option->get_expected_max() != 0) names += " string";
  return names;
}

std::string FlagHelp(const CLI::Option* option) {
  std::string help = option->get_description();
  // A default is shown only for a value option whose default text is non-empty, as AddText sets
  // it.
  if (option->get_expected_max() != 0 && !option->get_default_str().empty()) {
    help += fmt::format(" (default \"{}\")", option->get_default_str());
  }
  return help;
}

std::string FlagTable(const std::vector<const CLI::Option*>& options) {
  size_t width = 0;
  for (const auto* o : options) width = std::max(width, FlagNames(o).size());
  std::string out;
  for (const auto* o : options) {
    const std::string names = FlagNames(o);
    // Names are padded to the widest in this table before the help column.
    out += fmt::format("  {}{}   {}\n", names, std::string(width - names.size(), ' '), FlagHelp(o));
  }
  return out;
}

std::vector<const CLI::Option*> NamedOptions(const CLI::App* command) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* o : command->get_options()) {
    // Options without a long name, such as the positional "args", are left out.
    if (!o->get_lnames().empty()) options.push_back(o);
  }
  std::sort(options.begin(), options.end(),
            [](const CLI::Option* a, const CLI::Option* b) { return a->get_lnames()[0] < b->get_lnames()[0]; });
  return options;
}

// Persistent flags of the ancestors that this command does not shadow.
std::vector<const CLI::Option*> InheritedOptions(const CLI::App* command) {
  std::vector<const CLI::Option*> inherited;
  const CLI::App* root = command;
  while (root->get_parent() != nullptr) root = root->get_parent();
  if (root == command) return inherited;
  for (const CLI::Option* o : root->get_options()) {
    // Only the root's --verbose is inherited, and only when this command has no --verbose of its
    // own.
    if (o->get_lnames().empty() || o->get_lnames()[0] != "verbose") continue;
    if (command->get_option_no_throw("--verbose") == nullptr) inherited.push_back(o);
  }
  return inherited;
}

}  // namespace

Streams StandardStreams() { return Streams{std::cin, std::cout, std::cerr, ColorEnabled(STDOUT_FILENO)}; }

CLI::App* AddCommand(CLI::App* parent, const std::string& use, const std::string& short_help,
                     const std::string& long_help) {
  // The first word of `use` is the command name and the rest is its synopsis: "get KEY [VALUE]"
  // gives name "get" and synopsis "KEY [VALUE]".
  const auto space = use.find(' ');
  const std::string name = use.substr(0, space);
  CLI::App* command = parent->add_subcommand(name, short_help);
  command->set_help_flag("-h,--help", "help for " + name);
  // Replaces any earlier record, resetting hidden and runnable to false.
  Docs()[command] = CommandDoc{space == std::string::npos ? "" : use.substr(space + 1), short_help, long_help};
  return command;
}

void Describe(CLI::App* command, const std::string& synopsis, const std::string& short_help,
              const std::string& long_help) {
  // Creates the record if it is missing, and leaves hidden and runnable as they are.
  CommandDoc& doc = Docs()[command];
  doc.synopsis = synopsis;
  doc.short_help = short_help;
  doc.long_help = long_help;
}

void Hide(CLI::App* command) {
  // An empty group keeps CLI11's own help from listing the command; the hidden mark does the same
  // for VisibleChildren.
  command->group("");
  Docs()[command].hidden = true;
}

void SetHandler(CLI::App* command, Handler handler) {
  // Runnable adds the "[flags]" usage line in FormatUsage.
  Docs()[command].runnable = true;
  if (command->get_subcommands([](CLI::App*) { return true; }).empty() &&
      command->get_option_no_throw("args") == nullptr) {
    // Leaf commands take any words; the handler decides what they mean.
    auto words = std::make_shared<std::vector<std::string>>();
    // The words go into a shared vector captured by the callback, so the storage lives as long as
    // the callback does; the empty group keeps this option out of CLI11's help.
    command->add_option("args", *words)->group("");
    command->callback([command, handler, words] {
      // A failure is stored rather than thrown; a later failure overwrites an earlier one.
      if (auto r = handler(*words); !r) LastFailure() = HandlerFailure{command, r.error()};
    });
    return;
  }
  command->callback([command, handler] {
    // If a subcommand was chosen, that subcommand handles the call and this handler is skipped;
    // otherwise the handler runs with no words.
    if (!command->get_subcommands().empty()) return;
    if (auto r = handler({}); !r) LastFailure() = HandlerFailure{command, r.error()};
  });
}

void ShowHelpWhenRun(CLI::App* command) {
  command->callback([command] {
    if (command->get_subcommands().empty()) std::cout << FormatHelp(command);
  });
}

CLI::Option* AddFlag(CLI::App* command, const std::string& names, bool& value, const std::string& help) {
  return command->add_flag(names, value, help);
}

CLI::Option* AddText(CLI::App* command, const std::string& names, std::string& value, const std::string& help) {
  // The current value is recorded as the shown default, so `value` must be set before this call.
  return command->add_option(names, value, help)->default_str(value);
}

std::string CommandPath(const CLI::App* command) {
  std::string path = command->get_name();
  for (const CLI::App* p = command->get_parent(); p != nullptr; p = p->get_parent()) {
    path = p->get_name() + " " + path;
  }
  return path;
}

std::string FormatUsage(const CLI::App* command) {
  const CommandDoc& doc = DocOf(command);
  const bool is_root = command->get_parent() == nullptr;
  const auto children = VisibleChildren(command);
  std::string out = "Usage:\n";
  if (doc.runnable) {
    std::string line = CommandPath(command);
    if (!doc.synopsis.empty()) line += " " + doc.synopsis;
    out += "  " + line + " [flags]\n";
  }
  // The root always shows the [command] line, even with no visible children.
  if (!children.empty() || is_root) out += "  " + CommandPath(command) + " [command]\n";

  if (!children.empty()) {
    // The name column is at least 11 wide, or one past the longest name.
    size_t width = 11;
    for (const auto* c : children) width = std::max(width, c->get_name().size() + 1);
    out += "\nAvailable Commands:\n";
    for (const auto* c : children) {
      out += fmt::format("  {}{}{}\n", c->get_name(), std::string(width - c->get_name().size(), ' '),
                         DocOf(c).short_help);
    }
  }
  out += "\nFlags:\n" + FlagTable(NamedOptions(command));
  const auto inherited = InheritedOptions(command);
  if (!inherited.empty()) out += "\nGlobal Flags:\n" + FlagTable(inherited);
  if (!children.empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", CommandPath(command));
  }
  return out;
}

std::string FormatHelp(const CLI::App* command) {
  const CommandDoc& doc = DocOf(command);
  // Long help wins over short help; only the root falls back to CLI11's description.
  std::string text = doc.long_help.empty() ? doc.short_help : doc.long_help;
  if (command->get_parent() == nullptr && text.empty()) text = command->get_description();
  std::string out = std::string(TrimSpace(text));
  if (!out.empty()) out += "\n\n";
  return out + FormatUsage(command);
}

HandlerFailure& LastFailure() {
  static HandlerFailure failure;
  return failure;
}

}  // namespace tovik::cmd
