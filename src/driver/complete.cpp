// What Tab offers at the terminal prompt: file names after "run" and ":save",
// items after ":help", commands at the start of a line, and elsewhere the
// session's variables, the built-ins (with their opening parenthesis), the
// directives and the statement words.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "driver/driver.h"

static bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

static bool isWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The entries of the folder named by the path typed so far that begin as its
// last part does; folders end in "/". A leading "~/" is the home folder.
static std::vector<std::string> fileCompletions(const std::string& typed) {
  size_t slash = typed.rfind('/');
  std::string dirTyped = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  std::string base = typed.substr(dirTyped.size());
  std::string dir = dirTyped.empty() ? "." : dirTyped;
  const char* home = aHomeFolder();
  if (startsWith(dir, "~/") && home) dir = home + dir.substr(1);
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !startsWith(name, base)) continue;
    if (name[0] == '.' && base.empty()) continue;  // hidden unless asked for
    struct stat st;
    bool folder = stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    found.push_back(dirTyped + name + (folder ? "/" : ""));
  }
  closedir(d);
  return found;
}

// The candidates that begin with word, each followed by what goes after it.
static void addMatching(std::vector<std::string>* out, const std::vector<HelpName>& names, const std::string& word,
                        bool withAfter) {
  for (const HelpName& n : names)
    if (startsWith(n.name, word)) out->push_back(std::string(n.name) + (withAfter ? n.after : ""));
}

std::vector<std::string> aCompletions(const std::string& line, size_t end, size_t* start) {
  std::string head = line.substr(0, end);
  std::vector<std::string> out;
  for (const char* command : {"run ", ":save "}) {
    if (!startsWith(head, command)) continue;
    *start = head.find_first_not_of(" \t", strlen(command));
    if (*start == std::string::npos) *start = head.size();
    out = fileCompletions(head.substr(*start));
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t s = end;
  while (s > 0 && isWordChar(line[s - 1])) s--;
  if (s == 1 && line[0] == ':') s = 0;  // a command being typed
  *start = s;
  std::string word = head.substr(s);
  if (word.empty() || isdigit(static_cast<unsigned char>(word[0]))) return out;
  if (startsWith(head, ":help ")) {
    addMatching(&out, aHelpNames(), word, false);
    addMatching(&out, aConsoleCommandNames(), word, false);
  } else if (s == 0 && (word[0] == ':' || word[0] == 'r' || word[0] == 'e')) {
    addMatching(&out, aConsoleCommandNames(), word, true);
  }
  if (word[0] != ':' && !startsWith(head, ":help ")) {
    for (const std::string& v : aSessionVariableNames())
      if (startsWith(v, word)) out.push_back(v);
    addMatching(&out, aHelpNames(), word, true);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}
