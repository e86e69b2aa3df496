// Nodes set up for one option each, and the floor of a kept answer.
#include "bench/option_sides.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

namespace ostrel::bench {
namespace {

// Where the floor's kept answers go when a message is inspected.
thread_local host::Tree *answerCapture = nullptr;

// Made on the first call by the static's initializer and shared by every later run. If the
// initializer throws, the static stays unset and the next call tries again.
CciTerminal *answerTerminal() {
  static CciTerminal *const terminal = [] {
    int rc = 0;
    CciTerminal *out =
        cniCreateOutputTerminal(&rc, host::createNodeObject(u"kept answer floor"), u"out");
    if (rc != CCI_SUCCESS || out == nullptr) {
      throw std::runtime_error("the host gave the kept answer floor no terminal");
    }
    // The callback looks at answerCapture for each message, so one terminal serves both plain
    // runs, which pay a null test, and inspected ones, which build a tree. The pointer is
    // thread_local, so a capture works only when the message arrives on the thread that asked for
    // it.
    host::attachInPlace(out,
                        [](CciTerminal *, CciMessage *message, CciHostValue *, CciHostValue *) {
                          if (answerCapture != nullptr) *answerCapture = host::messageTree(message);
                        });
    return out;
  }();
  return terminal;
}

// The certificate side's options, from its environment; made once, and never destroyed, as the
// rigs that point into them.
const NodeOptions &certificateOptions() {
  // The options are views, so the strings they point into live beside them in one heap object that
  // stays at one address.
  struct Files {
    std::u16string certificate, key, authorities;
    NodeOptions options;
  };
  static const Files *const files = [] {
    const auto path = [](const char *variable) {
      const char *value = std::getenv(variable);
      if (value == nullptr) throw std::runtime_error(std::string(variable) + " is not set");
      return host::widen(value);
    };
    // The braces evaluate in order, so when several variables are unset the exception names the
    // first: certificate, then key, then authorities.
    auto *made = new Files{path(CLIENT_CERTIFICATE_VARIABLE),
                           path(CLIENT_KEY_VARIABLE),
                           path(CA_CERTIFICATES_VARIABLE),
                           {}};
    // Filled only once the strings are in their final place: a short string keeps its characters
    // inside itself, and moving it would leave the views behind.
    made->options = {{u"BindMethod", u"EXTERNAL"},
                     {u"Timeout", u"10"},
                     {u"ClientCertificate", made->certificate},
                     {u"ClientKey", made->key},
                     {u"CACertificates", made->authorities}};
    return made;
  }();
  return files->options;
}

// The pointer leads into `root`, so it is good only while that tree is alive and unchanged.
const host::Tree *resultsOf(const host::Tree &root) {
  for (const auto &child : root.children) {
    if (child.name == u"Results") return &child;
  }
  return nullptr;
}

}  // namespace

// The options are matched by address, not by content, so callers must pass a list that lives as
// long as the process; an equal list elsewhere gets a rig of its own. Of the directory, only
// server, port and bind DN count.
ModuleRig *optionRig(const std::filesystem::path &moduleFile, const DirectoryAddress &directory,
                     const NodeOptions &options) {
  struct Made {
    std::string server;
    int port;
    std::string bindDn;
    const NodeOptions *options;
    ModuleRig *rig;
  };
  // Never destroyed, as the rigs themselves.
  static auto *const made = new std::deque<Made>;
  for (const Made &rig : *made) {
    if (rig.server == directory.server && rig.port == directory.port &&
        rig.bindDn == directory.bindDn && rig.options == &options) {
      return rig.rig;
    }
  }
  auto *rig = new ModuleRig(moduleFile, directory);
  // Every name is checked before any is set, so a rig is never half configured. An empty list such
  // as PLAIN passes.
  const bool offered = std::all_of(options.begin(), options.end(),
                                   [&](const auto &option) { return rig->offers(option.first); });
  if (offered) {
    for (const auto &[attribute, value] : options) rig->set(attribute, value);
  }
  // A refusal is recorded too, as null, so the next call with the same key answers null without
  // making another rig.
  made->push_back(
      {directory.server, directory.port, directory.bindDn, &options, offered ? rig : nullptr});
  return made->back().rig;
}

KeptAnswerCycles::KeptAnswerCycles(ModuleRig &rig, const std::vector<Lookup> &lookups)
    : ModuleCycles(rig, lookups) {
  for (std::size_t message = 0; message < lookups.size(); ++message) run(message);
}

KeptAnswerFloorCycles::KeptAnswerFloorCycles(const DirectoryAddress &directory,
                                             const std::vector<Lookup> &lookups)
    : inputs_(ModuleRig::inputs(lookups)) {
  HostFloorCycles search(directory, lookups, true);
  for (std::size_t at = 0; at < lookups.size(); ++at) {
    // Once filled, an Answer may be moved but not copied: a moved vector keeps its buffer, while a
    // copy's items would still point into the original's texts.
    Answer &answer = answers_.emplace_back();
    answer.tally = search.inspect(at);
    const host::Tree *results = resultsOf(search.inspected());
    if (results == nullptr) throw std::runtime_error("the host floor's message has no results");
    // The texts first, so that the items' pointers into them stay put.
    for (const auto &entry : results->children) {
      for (const auto &attribute : entry.children) {
        answer.texts.push_back(attribute.name);
        for (const auto &value : attribute.children) {
          // A value without text still adds an empty string, so that the second walk finds exactly
          // one text for each value.
          answer.texts.push_back(
              value.children.empty() ? u"" : value.children.front().value.value_or(u""));
        }
      }
    }
    // The second walk must visit attributes and values in the order of the first, since each item
    // takes the next text. An entry with one value of cn and two of mail has five texts and six
    // items, the entry's own item taking no text.
    auto text = answer.texts.begin();
    const auto item = [&](HostFloorItemKind kind) {
      answer.items.push_back({kind, text->c_str(), static_cast<int>(text->size())});
      ++text;
    };
    for (const auto &entry : results->children) {
      answer.items.push_back({HOST_FLOOR_ENTRY, nullptr, 0});
      for (const auto &attribute : entry.children) {
        item(HOST_FLOOR_ATTRIBUTE);
        for (std::size_t value = 0; value < attribute.children.size(); ++value) {
          item(HOST_FLOOR_VALUE);
        }
      }
    }
  }
}

// Both indexes wrap round: message 5 over three lookups uses the answer at index 2. At least one
// lookup is needed, as the remainder by zero is undefined.
void KeptAnswerFloorCycles::run(std::size_t message) {
  const Answer &answer = answers_[message % answers_.size()];
  if (hostFloorAnswerMessage(inputs_[message % inputs_.size()].get(), answer.items.data(),
                             answer.items.size(), answerTerminal()) != 0) {
    throw std::runtime_error("the kept answer floor's message failed");
  }
}

// The tally returned is the one the constructor's search took for this question; only the tree in
// inspected_ comes from the message run here.
BareTally KeptAnswerFloorCycles::inspect(std::size_t message) {
  answerCapture = &inspected_;
  try {
    run(message);
  } catch (...) {
    // Cleared on failure as well, or later runs would go on building trees into an object that may
    // be gone.
    answerCapture = nullptr;
    throw;
  }
  answerCapture = nullptr;
  return answers_[message % answers_.size()].tally;
}

std::unique_ptr<Cycles> makeOptionCycles(const std::string &side,
                                         const std::filesystem::path &module,
                                         const DirectoryAddress &directory,
                                         const std::vector<Lookup> &lookups) {
  if (side == "host-floor-kept-answers") {
    return std::make_unique<KeptAnswerFloorCycles>(directory, lookups);
  }
  // certificateOptions() is evaluated only when its side is chosen, so the other sides run without
  // the certificate variables set.
  const NodeOptions *options = side == "ostrel-paged"          ? &PAGED
                               : side == "ostrel-ranged"       ? &RANGED
                               : side == "ostrel-kept-answers" ? &KEPT_ANSWERS
                               : side == CERTIFICATE_SIDE      ? &certificateOptions()
                                                               : nullptr;
  if (options == nullptr) return nullptr;
  ModuleRig *rig = optionRig(module, directory, *options);
  if (rig == nullptr) throw std::runtime_error("the module lacks the options of " + side);
  // Comparing addresses is enough, as `options` points at the very constant chosen above.
  if (options == &KEPT_ANSWERS) return std::make_unique<KeptAnswerCycles>(*rig, lookups);
  return std::make_unique<ModuleCycles>(*rig, lookups);
}

}  // namespace ostrel::bench
