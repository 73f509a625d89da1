// The three host command texts built from hostile values, split into words
// by a strict reader. Input: a selector byte, then values apart by NUL bytes.
//
// Checked: each text is made only of the word forms the reader accepts (so
// no value can add an operator, an expansion or a word), with exactly the
// words intended in their places: the assignments and the program of the
// control command, the rsync options and paths of the sync command (no path
// read as an option), the URL and JSON body of the reload request (the body
// decoding back to the profile and server).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/host_command_builder.h"
#include "support/fuzz_support.h"
#include "support/shell_words.h"
#include "util/json_escape.h"

using fuzzing::check;

namespace {

std::vector<std::string> valuesOf(const std::vector<fuzzing::ShellWord>& words) {
  std::vector<std::string> values;
  for (const auto& word : words) values.push_back(word.value);
  return values;
}

// The text of a JSON string's contents; none when it is not valid JSON text.
std::optional<std::string> decodeJsonString(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      decoded += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
        decoded += '"';
        break;
      case '\\':
        decoded += '\\';
        break;
      case '/':
        decoded += '/';
        break;
      case 'b':
        decoded += '\b';
        break;
      case 'f':
        decoded += '\f';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 'r':
        decoded += '\r';
        break;
      case 't':
        decoded += '\t';
        break;
      case 'u': {
        if (text.size() - i < 5) return std::nullopt;
        const std::string hex(text.substr(i + 1, 4));
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return std::nullopt;
        }
        const unsigned long code = std::stoul(hex, nullptr, 16);
        if (code >= 0x20) return std::nullopt;  // only control characters are written so
        decoded += static_cast<char>(code);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return decoded;
}

void checkControl(const std::string& name, const std::vector<std::string>& values) {
  static const char* const variables[] = {"HXHOME", "TUVO_CONF", "TUVO_BASE", "JAVA_HOME", "TUVO_HOME"};
  cmd::ValidInputs inputs;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!values[i].empty()) inputs[variables[i]] = values[i];
  }
  const std::string text = cmd::controlHostCommand(name, inputs);
  const auto words = fuzzing::readWords(text);
  check(words.has_value(), "the control command is plain words: " + text);

  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (values[i].empty()) continue;
    check(at < words->size() && (*words)[at].assignment &&
              (*words)[at].value == std::string(variables[i]) + "=" + values[i],
          "each variable is one assignment");
    ++at;
  }
  std::string program = values[4] + "/bin/tuvo";
  if (program.front() == '-') program = "./" + program;
  check(at < words->size() && !(*words)[at].assignment && (*words)[at].value == program,
        "the program follows the assignments: " + text);
  ++at;
  const std::vector<std::string> all = valuesOf(*words);
  const std::vector<std::string> rest(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
  std::vector<std::string> expected = {name};
  if (name == "reset") expected.push_back("--force");
  check(rest == expected, "the command name is the one argument: " + text);
}

void checkSync(bool withDelete, const std::string& base, const std::string& host) {
  const std::string text = cmd::syncHostCommand(withDelete ? " --delete" : "", base, host);
  // Hosts rsync would read as an option, a local path or another remote path
  // are refused with a failing command instead.
  if ((!host.empty() && host.front() == '-') || host.find_first_of("/:") != std::string::npos) {
    const std::string tail = " >&2; exit 1";
    check(text.starts_with("echo ") && text.ends_with(tail), "a refused host gives a failing command");
    const auto message = fuzzing::readOneWord(text.substr(5, text.size() - 5 - tail.size()));
    check(message && message->value.find(host) != std::string::npos, "the refusal names the host");
    return;
  }
  const auto words = fuzzing::readWords(text);
  check(words.has_value(), "the sync command is plain words: " + text);
  std::vector<std::string> expected = {"rsync", "-az"};
  if (withDelete) expected.push_back("--delete");
  expected.insert(expected.end(), {"-e", "ssh -o StrictHostKeyChecking=accept-new"});
  const bool endOfOptions = !base.empty() && base.front() == '-';
  if (endOfOptions) expected.push_back("--");
  for (const char* folder : {"/conf", "/lib", "/servers"}) expected.push_back(base + folder);
  expected.push_back(host + ":" + base);
  check(valuesOf(*words) == expected, "the sync command has its words in place: " + text);
  if (!endOfOptions) {
    for (std::size_t i = expected.size() - 4; i < expected.size(); ++i) {
      check(expected[i].front() != '-', "no path reads as an option");
    }
  }
}

void checkReload(const std::string& protocol, const std::string& port, const std::string& profile,
                 const std::string& server) {
  std::string text = cmd::reloadHostCommand(protocol, port, profile, server);
  const std::string certificates = " --cacert ${TUVO_SSL_CACERT} --cert ${TUVO_SSL_CERT} --key ${TUVO_SSL_KEY}";
  if (protocol == "https") {
    check(text.starts_with("curl" + certificates + " "), "https adds the certificate options");
    text.erase(4, certificates.size());
  }
  const auto words = fuzzing::readWords(text);
  check(words.has_value(), "the reload command is plain words: " + text);
  const std::string url = protocol + "://localhost:" + port + "/tuvo/reload";
  std::vector<std::string> expected = {"curl", "--silent", "--fail", "--show-error", "--request", "POST"};
  if (url.front() == '-') expected.push_back("--url");
  expected.push_back(url);
  expected.insert(expected.end(), {"--header", "Content-Type: application/json", "--data"});
  const std::string body =
      "{\"profile\":\"" + util::JsonEscape(profile) + "\",\"server\":\"" + util::JsonEscape(server) + "\"}";
  expected.push_back(body);
  check(valuesOf(*words) == expected, "the reload command has its words in place: " + text);

  const auto decodedProfile = decodeJsonString(util::JsonEscape(profile));
  const auto decodedServer = decodeJsonString(util::JsonEscape(server));
  check(decodedProfile == profile && decodedServer == server, "the JSON body decodes to the values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  // Extra NUL bytes are dropped from the last value: no shell string holds one.
  auto values = fuzzing::splitAtNul(fuzzing::inputText(data + 1, size - 1), 5);
  std::erase(values.back(), '\0');

  static const char* const names[] = {"init",     "start",   "stop",    "status", "reset",
                                      "register", "restart", "prepare", "migrate"};
  switch (selector % 3) {
    case 0:
      checkControl(names[(selector / 3) % 9], values);
      break;
    case 1:
      checkSync((selector / 3) % 2 == 1, values[0], values[1]);
      break;
    default:
      checkReload((selector / 3) % 2 == 1 ? "https" : values[0], values[1], values[2], values[3]);
      break;
  }
  return 0;
}
