#include "batch/hints.h"

#include "io/atomic_output.h"

namespace skinmark::batch {
namespace {

struct NamedHint {
  Hint hint;
  const char* name;
};

constexpr NamedHint kHintNames[] = {
    {Hint::kNone, "none"},
    {Hint::kForceOrSkipExisting, "force_or_skip_existing"},
    {Hint::kForce, "force"},
    {Hint::kKeepExtension, "keep_extension"},
    {Hint::kKeepPaths, "keep_paths"},
    {Hint::kDescend, "descend"},
    {Hint::kWalkSubfolders, "walk_subfolders"},
    {Hint::kNoSubtitles, "no_subtitles"},
};

// The advice alone, without the parentheses; empty for none.
std::string advice(Hint hint, Surface surface) {
  const auto spelled = [surface](Option option) { return optionSpelling(option, surface); };
  switch (hint) {
    case Hint::kNone:
      return "";
    case Hint::kForceOrSkipExisting: {
      const std::string force = spelled(Option::kForce);
      if (force.empty()) return "";
      const std::string skip = spelled(Option::kSkipExisting);
      return "use " + force + " to replace it" + (skip.empty() ? "" : ", or " + skip);
    }
    case Hint::kForce: {
      const std::string force = spelled(Option::kForce);
      return force.empty() ? "" : "use " + force + " to replace it";
    }
    case Hint::kKeepExtension: {
      const std::string keep = spelled(Option::kKeepExtension);
      return keep.empty() ? "" : keep + " keeps the inputs' extensions in the names";
    }
    case Hint::kKeepPaths: {
      const std::string keep = spelled(Option::kKeepPaths);
      return keep.empty() ? "" : keep + " keeps the inputs' folders in the names";
    }
    case Hint::kDescend: {
      const std::string recursive = spelled(Option::kRecursive);
      return recursive.empty() ? "" : "use " + recursive + " to descend into it";
    }
    case Hint::kWalkSubfolders: {
      const std::string recursive = spelled(Option::kRecursive);
      return recursive.empty() ? "" : "use " + recursive + " to walk its subfolders";
    }
    case Hint::kNoSubtitles: {
      const std::string drop = spelled(Option::kNoSubtitles);
      return drop.empty() ? "" : "use " + drop + " to drop subtitles";
    }
  }
  return "";
}

}  // namespace

std::string withHint(const std::string& reason, Hint hint, Surface surface) {
  const std::string text = advice(hint, surface);
  // With kForce where the option is spelled "--force", "the output exists" becomes "the output
  // exists (use --force to replace it)".
  return text.empty() ? reason : reason + " (" + text + ")";
}

// The match is on the whole reason text, so a reason with a path or prefix added gets kNone.
Hint hintFor(const Status& ioError) {
  return !ioError.ok() && ioError.reason() == io::kOutputExists ? Hint::kForce : Hint::kNone;
}

std::string outputFolderWords(Surface surface) {
  return "the output folder (" + optionSpelling(Option::kOutput, surface) + ")";
}

const char* hintName(Hint hint) {
  for (const NamedHint& named : kHintNames) {
    if (named.hint == hint) return named.name;
  }
  return "none";
}

// "none" is a valid name and gives true; on false, `hint` keeps its old value.
bool hintNamed(const std::string& name, Hint& hint) {
  for (const NamedHint& named : kHintNames) {
    if (name == named.name) {
      hint = named.hint;
      return true;
    }
  }
  return false;
}

}  // namespace skinmark::batch
