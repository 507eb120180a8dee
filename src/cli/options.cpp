#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>

#include "console/console.h"
#include "console/exit_status.h"
#include "io/standard_output.h"

namespace skinmark::cli {
namespace {

using batch::Option;
using batch::OptionRow;
using batch::ValueKind;
constexpr batch::Surface kSurface = batch::Surface::kCommandLine;

// INPUT is checked after parsing (so that an unknown option is named first)
// but is still required, as the usage line says. An option's column holds
// its names, its value's name and its default only: the value names say
// themselves when a value repeats ("PATH..."), and the options an option
// excludes go on a line of its description, not after its names.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* /*app*/, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] INPUT...\n";
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return "";
    const std::string value = " " + get_label(opt->get_type_name());
    return opt->get_default_str().empty() ? value : value + "=" + opt->get_default_str();
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string text = opt->get_description();
    std::string excluded;
    for (const CLI::Option* other : opt->get_excludes()) {
      excluded += (excluded.empty() ? "" : ", ") + other->get_name();
    }
    return excluded.empty() ? text : text + "\nNot with " + excluded;
  }
};

std::string footer() {
  return console::wrapText(
             batch::inputFormatsNote() +
                 " Existing outputs are kept unless --force; an output that would replace an "
                 "input is refused. Put -- before inputs whose names start with '-'.",
             78) +
         "\n\n" + console::exitStatusHelp() +
         "\n"
         "Examples:\n"
         "  skinmark holiday.jpg                  marks it into skinmark-out/holiday.png\n"
         "  skinmark -r -o marked photos/         a whole folder tree into marked/\n"
         "  skinmark -r --skip-existing -o marked photos/   resume, or add new photos\n"
         "  skinmark --mask -o masks photos/      8-bit skin masks\n"
         "  skinmark --json -o out photos/ | jq -s 'sort_by(.skin_ratio)'\n"
         "  skinmark --keep-paths -o out photos/*/IMG_0001.jpg\n"
         "  curl -s URL | skinmark --stdout --format jpg - > marked.jpg\n"
         "  skinmark -o out -- -name-with-dash.png\n"
         "  skinmark serve photos/                the results in a browser (serve --help)";
}

// The names as CLI11 takes them: "-o,--output".
std::string cliNames(const OptionRow& row) {
  return row.shortName != nullptr ? std::string(row.shortName) + "," + row.longName : row.longName;
}

// The value's name in the help, with the choices when there are some:
// "EXT:{png,bmp,tiff,webp,jpg}".
std::string typeName(const OptionRow& row) {
  std::string name = row.valueName;
  if (row.kind == ValueKind::kChoice) {
    std::string choices;
    for (const std::string& choice : batch::optionChoices(row.option)) {
      choices += (choices.empty() ? "" : ",") + choice;
    }
    name += ":{" + choices + "}";
  }
  return name;
}

// The options of the table that skinmark takes, on `app`, set into
// `options` as they are read: each value through batch::applyOption, whose
// refusal CLI11 reports as "--name: reason".
// An option that needs any one of several others (CLI11's needs asks for
// all of them), checked once the command line is read.
struct AnyNeed {
  CLI::Option* option;
  std::vector<CLI::Option*> anyOf;
};

void addOptions(CLI::App& app, Options& options, std::vector<AnyNeed>& anyNeeds) {
  std::vector<const OptionRow*> rows;
  for (const OptionRow& row : batch::optionTable()) {
    if (batch::takesOption(kSurface, row.option)) rows.push_back(&row);
  }
  // CLI11 lists help and version in a group of their own above the others.
  for (const OptionRow* row : rows) {
    if (row->kind == ValueKind::kHelp) app.set_help_flag(cliNames(*row), row->help);
  }
  for (const OptionRow* row : rows) {
    if (row->kind == ValueKind::kVersion) {
      app.set_version_flag(cliNames(*row), "skinmark " SKINMARK_VERSION, row->help);
    }
  }
  std::map<Option, CLI::Option*> made;
  for (const OptionRow* row : rows) {
    const Option option = row->option;
    CLI::Option* added = nullptr;
    switch (row->kind) {
      case ValueKind::kHelp:
      case ValueKind::kVersion:
        continue;
      case ValueKind::kInputs:
        added =
            app.add_option(row->longName, options.batch.inputs, batch::optionHelp(*row, kSurface))
                ->type_name(row->valueName);
        break;
      case ValueKind::kFlag:
        added = app.add_flag_callback(
            cliNames(*row), [&options, option] { batch::applyOption(option, "", options); },
            row->help);
        break;
      default: {
        const std::string name = batch::optionName(option, kSurface);
        added = app.add_option_function<std::string>(
                       cliNames(*row),
                       [&options, option, name](const std::string& value) {
                         if (Status s = batch::applyOption(option, value, options); !s) {
                           throw CLI::ValidationError(name, s.reason());
                         }
                       },
                       row->help)
                    ->type_name(typeName(*row))
                    ->default_str(batch::optionDefault(option, kSurface));
        break;
      }
    }
    if (*row->group != '\0') added->group(row->group);
    for (Option excluded : row->excludes) {
      if (const auto other = made.find(excluded); other != made.end())
        added->excludes(other->second);
    }
    if (row->needs.size() > 1) {
      AnyNeed need{added, {}};
      for (Option needed : row->needs) {
        if (const auto other = made.find(needed); other != made.end())
          need.anyOf.push_back(other->second);
      }
      anyNeeds.push_back(std::move(need));
    } else {
      for (Option needed : row->needs) {
        if (const auto other = made.find(needed); other != made.end()) added->needs(other->second);
      }
    }
    made[option] = added;
  }
}

}  // namespace

ParseResult parseCommandLine(int argc, const char* const* argv, Options& options) {
  options = batch::defaultOptionSettings(kSurface);
  CLI::App app("Marks every non-skin pixel of pictures and videos blue (or writes skin masks).",
               batch::programName(kSurface));
  app.formatter(std::make_shared<UsageFormatter>());
  app.get_formatter()->column_width(34);
  // Unknown options are collected and worded below, with a suggestion.
  app.allow_extras();
  app.footer(footer());
  std::vector<AnyNeed> anyNeeds;
  addOptions(app, options, anyNeeds);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {ParseResult::Kind::kHelp, app.help()};
  } catch (const CLI::CallForAllHelp&) {
    return {ParseResult::Kind::kHelp, app.help("", CLI::AppFormatMode::All)};
  } catch (const CLI::CallForVersion&) {
    return {ParseResult::Kind::kVersion, "skinmark " SKINMARK_VERSION "\n"};
  } catch (const CLI::ParseError& e) {
    return {ParseResult::Kind::kUsageError, e.what()};
  }
  for (const AnyNeed& need : anyNeeds) {
    if (need.option->count() == 0) continue;
    std::string names;
    bool met = false;
    for (const CLI::Option* other : need.anyOf) {
      met = met || other->count() > 0;
      names += (names.empty() ? "" : " or ") + other->get_name();
    }
    if (!met)
      return {ParseResult::Kind::kUsageError, need.option->get_name() + " requires " + names};
  }
  // With extras allowed, CLI11 also lists the end-of-options mark "--".
  for (const std::string& unknown : app.remaining()) {
    if (unknown != "--") {
      return {ParseResult::Kind::kUsageError, batch::unknownOptionText(unknown, kSurface)};
    }
  }
  if (Status s = batch::checkCommandLine(options, kSurface); !s) {
    return {ParseResult::Kind::kUsageError, s.reason()};
  }
  return {};
}

void addTableOption(CLI::App& app, Options& options, batch::Option option) {
  const batch::OptionRow& row = batch::optionRow(option);
  const std::string name = row.longName;
  app.add_option_function<std::string>(
         name,
         [&options, option, name](const std::string& value) {
           if (Status s = batch::applyOption(option, value, options); !s) {
             throw CLI::ValidationError(name, s.reason());
           }
         },
         row.help)
      ->type_name(row.valueName)
      ->group(row.group);
}

void addRuleOptions(CLI::App& app, Options& options) {
  for (const batch::Option option : {batch::Option::kRuleFile, batch::Option::kHue,
                                     batch::Option::kSaturation, batch::Option::kValue}) {
    addTableOption(app, options, option);
  }
}

int subcommandUsageError(const char* name, const std::string& reason) {
  console::printError("", reason);
  std::fprintf(stderr, "Run 'skinmark %s --help' for the options.\n", name);
  return static_cast<int>(console::ExitStatus::kUsage);
}

std::optional<int> parseSubcommand(CLI::App& app, const char* name, int argc,
                                   const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    io::writeStandardOutput(app.help());
    return static_cast<int>(console::ExitStatus::kSuccess);
  } catch (const CLI::ParseError& e) {
    return subcommandUsageError(name, e.what());
  }
  return std::nullopt;
}

}  // namespace skinmark::cli
