// The node's lookup made once more, through the directory client that the node itself uses,
// to learn the reason.
#include "tools/failure_explanation.hpp"

#include <vector>

#include "rules/directory_client.h"
#include "tools/outcome_text.hpp"

namespace ostrel::run {

namespace {

// The filled texts, told with the outcome of a search that a template gave a text to.
std::string filledTexts(const SearchTexts &texts) {
  if (!texts.base.fromTemplate && !texts.filter.fromTemplate) return "";
  return " (filled search base \"" + shownText(texts.base.narrow, texts.utf8) + "\", filter \"" +
         shownText(texts.filter.narrow, texts.utf8) + "\")";
}

// What the node's settings have to do with the outcome, where they do.
std::string hint(const SearchTexts &texts, const DirectoryOutcome &outcome) {
  // A connection under MaxResultBytes takes in no larger protocol message, and libldap
  // reports one that is larger as a lost connection.
  if (texts.maxResultBytes > 0 && outcome.code == LDAP_SERVER_DOWN &&
      outcome.stage != STAGE_CONNECT)
    return "; an answer may have passed MaxResultBytes (" + std::to_string(texts.maxResultBytes) +
           "), which the node's connection does not take in";
  if (outcome.stage == STAGE_SEARCH && outcome.code == LDAP_SIZELIMIT_EXCEEDED &&
      outcome.namedBy == NODE_ATTRIBUTE_COUNT && texts.options.pageSize == 0)
    return "; the server's own size limit: set PageSize to have the result in pages";
  return "";
}

// Why a template gave no text, as the node found it before any directory work: the message
// went to "failure" without a search.
std::string unfilled(NodeAttribute attribute, const ChosenText &text, bool utf8) {
  DirectoryOutcome outcome;
  endAtTemplate(outcome, attribute, text.filled, text.templateText.c_str(), text.problem);
  const bool encodingHint = text.filled == TEMPLATE_UNSENDABLE && !utf8;
  return outcomeText(outcome) + (encodingHint ? " (TextEncoding UTF-8 sends it)" : "") +
         "; the node made no search";
}

}  // namespace

std::string explainFailure(const SearchTexts &texts) {
  // The node fills its templates before any directory work, and a text that cannot be filled
  // sends the message to "failure" untried.
  if (texts.base.fromTemplate && texts.base.filled != TEMPLATE_EXPANDED)
    return unfilled(SEARCHBASE_TEMPLATE, texts.base, texts.utf8);
  if (texts.filter.fromTemplate && texts.filter.filled != TEMPLATE_EXPANDED)
    return unfilled(FILTER_TEMPLATE, texts.filter, texts.utf8);

  ClientSettings settings;
  settings.timeoutSeconds = texts.timeoutSeconds;
  settings.startTls = texts.startTls;
  settings.bindMethod = texts.options.bindMethod;
  settings.tlsFiles = TlsFiles{texts.clientCertificate.c_str(), texts.clientKey.c_str(),
                               texts.caCertificates.c_str()};
  ResultBounds bounds;
  bounds.maxResultBytes = texts.maxResultBytes;
  std::vector<char *> attributes;
  for (const std::string &name : texts.attributes)
    attributes.push_back(const_cast<char *>(name.c_str()));
  attributes.push_back(nullptr);
  SearchRequest request{texts.base.narrow.c_str(), texts.options.scope, texts.filter.narrow.c_str(),
                        texts.attributes.empty() ? nullptr : attributes.data(),
                        texts.options.sizeLimit};
  request.pageSize = texts.options.pageSize;
  request.rangeRetrieval = texts.options.rangeRetrieval;

  DirectoryClient client;
  int code = connectAndBind(client, texts.server.c_str(), texts.port, texts.bindDn.c_str(),
                            texts.password.c_str(), settings, bounds);
  if (code == LDAP_SUCCESS) code = searchOnConnection(client, request, bounds);
  const std::string filled = filledTexts(texts);
  if (code == LDAP_SUCCESS)
    return "the lookup succeeded when repeated" + filled +
           ": the directory's answer has changed since";
  return outcomeText(client.outcome) + hint(texts, client.outcome) + filled;
}

}  // namespace ostrel::run
