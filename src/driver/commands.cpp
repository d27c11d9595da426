// The console's commands, in one table that the prompt, the help texts and
// completion read. A setting command alone prints its state and with one of
// its words sets it; every other command checks its argument the same way.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

static bool timeTexts;  // :time on

constexpr int kSettingWords = 4;

// A setting of the session: the words it takes, indexed by its value.
struct ConsoleSetting {
  const char* words[kSettingWords];  // value 0, 1, ...; null after the last
  int (*get)();
  void (*set)(int value);
};

static const ConsoleSetting kKeepSetting = {
    {"off", "on"}, [] { return keepVars ? 1 : 0; }, [](int v) { keepVars = v; }};
static const ConsoleSetting kTimeSetting = {
    {"off", "on"}, [] { return timeTexts ? 1 : 0; }, [](int v) { timeTexts = v != 0; }};
static const ConsoleSetting kWarnSetting = {
    {"off", "on"}, [] { return warningsShown ? 1 : 0; }, [](int v) { warningsShown = v; }};
static const ConsoleSetting kCheckSetting = {
    {"off", "on"}, [] { return checkArrays ? 1 : 0; }, [](int v) { checkArrays = v; }};

enum ArgUse : int { argNone, argOptional, argNeeded };

struct ConsoleCommand {
  const char* name;                // as typed
  const char* args;                // how its argument is written in the help
  const char* help;                // one line
  const char* example;             // for :help NAME
  const ConsoleSetting* setting;   // a setting, or null for an action
  ArgUse argUse;                   // what an action takes
  void (*action)(const char* arg);  // arg: what follows the name, blanks trimmed
};

static void helpCommand(const char* arg) {
  if (!*arg) {
    aPrintConsoleHelp();
  } else if (!aPrintHelpItem(arg)) {
    printf("no help for %s; :help lists everything\n", arg);
  }
}

static void saveCommand(const char* arg) {
  std::string path = aConsoleFileName(arg);
  if (aSessionSave(path.c_str())) printf("saved to %s\n", path.c_str());
}

// A console text or file, timed with :time on.
template <typename Run>
static void timed(Run run) {
  int32_t start = aClockMs();
  run();
  if (timeTexts) {
    fflush(stdout);
    fprintf(stderr, "time: %.3f[sec]\n", static_cast<double>(aClockMs() - start) / 1000.0);
  }
}

static void shotCommand(const char* arg) {
  std::string path = aConsoleFileName(arg);
  if (const char* failure = aWinShot(path.c_str())) printf("shot: %s\n", failure);
}

static void runCommand(const char* arg) {
  std::string name = aConsoleFileName(arg);
  timed([&] { aRunFile(name.c_str(), nullptr); });
}

static constexpr ConsoleCommand kCommands[] = {
    // name     args      help                                                                               example             setting        arg use      action
    {":help",  "[NAME]", "the commands and the language in short; with NAME, one item and an example",     ":help aOpenWin",   nullptr,       argOptional, helpCommand},
    {":keep",  "on|off", "variables keep their values from one text to the next (on at start)",            ":keep off",        &kKeepSetting, argNone,     nullptr},
    {":time",  "on|off", "print the time each text takes on standard error (off at start)",                ":time on",         &kTimeSetting, argNone,     nullptr},
    {":warn",  "on|off", "tell the warnings of likely mistakes on standard error (on at start; -w: off)",   ":warn off",        &kWarnSetting, argNone,     nullptr},
    {":check", "on|off", "check every array index against the array's size (off at start; -check: on)",   ":check on",        &kCheckSetting, argNone,    nullptr},
    {":vars",  "",       "the variables used so far, with their values",                                   ":vars",            nullptr,       argNone,     [](const char*) { aSessionPrintVariables(); }},
    {":list",  "",       "the texts of this session that ran without error, numbered",                     ":list",            nullptr,       argNone,     [](const char*) { aSessionList(); }},
    {":save",  "FILE",   "write those texts to FILE, which run FILE replays",                              ":save session.c",  nullptr,       argNeeded,   saveCommand},
    {":reset", "",       "forget the variables and arrays, close the window; the settings stay",           ":reset",           nullptr,       argNone,     [](const char*) { aSessionReset(); }},
    {":shot",  "FILE",   "write the window's picture to FILE as PNG",                                      ":shot window.png", nullptr,       argNeeded,   shotCommand},
    {"run",    "FILE",   "compile and run a file",                                                         "run examples/mandel.c", nullptr,  argNeeded,   runCommand},
    {"exit",   "",       "end snapc (so does Ctrl-D on an empty line)",                                    "exit",             nullptr,       argNone,     [](const char*) { aExit(0); }},
};

std::vector<HelpName> aConsoleCommandNames() {
  std::vector<HelpName> names;
  for (const ConsoleCommand& c : kCommands) names.push_back({c.name, *c.args ? " " : ""});
  return names;
}

bool aPrintCommandHelp(const char* name) {
  for (const ConsoleCommand& c : kCommands) {
    if (strcmp(name, c.name) != 0 && !(c.name[0] == ':' && strcmp(name, c.name + 1) == 0)) continue;
    printf("%s%s%s\n  console command: %s\n  example: %s\n", c.name, *c.args ? " " : "", c.args, c.help, c.example);
    return true;
  }
  return false;
}

void aPrintCommands() {
  puts("console commands:");
  auto headOf = [](const ConsoleCommand& c) { return std::string(c.name) + (*c.args ? " " : "") + c.args; };
  // The options' column of --help; a longer head pushes its line's text along.
  constexpr int kWidth = 12;
  for (const ConsoleCommand& c : kCommands) printf("  %-*s %s\n", kWidth, headOf(c).c_str(), c.help);
}

static void printUsage(const ConsoleCommand& c) { printf("usage: %s%s%s\n", c.name, *c.args ? " " : "", c.args); }

static void settingCommand(const ConsoleCommand& c, const char* arg) {
  const ConsoleSetting* s = c.setting;
  if (!*arg) {
    printf("%s %s\n", c.name + 1, s->words[s->get()]);
    return;
  }
  for (int v = 0; v < kSettingWords && s->words[v]; v++) {
    if (strcmp(arg, s->words[v]) == 0) {
      s->set(v);
      return;
    }
  }
  printUsage(c);
}

// The command the line names (":keep on", "run x.c"), with its argument in *arg.
static const ConsoleCommand* findCommand(const char* line, std::string* arg) {
  size_t nameLen = strcspn(line, " \t");
  for (const ConsoleCommand& c : kCommands) {
    if (strlen(c.name) != nameLen || strncmp(line, c.name, nameLen) != 0) continue;
    const char* a = line + nameLen;
    a += strspn(a, " \t");
    size_t n = strlen(a);
    while (n > 0 && (a[n - 1] == ' ' || a[n - 1] == '\t')) n--;
    arg->assign(a, n);
    return &c;
  }
  return nullptr;
}

bool aConsoleIsCommand(const char* line) {
  // "exit" counts alone: "exit " and "exit;" stay source texts. "run" without
  // a name is the command, to say what it needs.
  if (line[0] == ':') return true;
  if (strcmp(line, "exit") == 0 || strcmp(line, "run") == 0) return true;
  return strncmp(line, "run ", 4) == 0 || strncmp(line, "run\t", 4) == 0;
}

static void consoleCommand(const char* line) {
  std::string arg;
  const ConsoleCommand* c = findCommand(line, &arg);
  if (!c) {
    printf("unknown command %s\n", line);
    aPrintCommands();
    return;
  }
  if (c->setting) {
    settingCommand(*c, arg.c_str());
  } else if ((c->argUse == argNone && !arg.empty()) || (c->argUse == argNeeded && aConsoleFileName(arg.c_str()).empty())) {
    printUsage(*c);
  } else {
    c->action(arg.c_str());
  }
}

void aConsoleText(const char* text, bool valueShown) {
  interruptRequested = 0;  // a Ctrl-C while the line was read belongs to the prompt
  if (aConsoleIsCommand(text)) consoleCommand(text);
  else if (valueShown) timed([&] { aRunValueText(text, "<console>"); });
  else timed([&] { aRunText(text, "<console>"); });
}

std::string aConsoleFileName(const char* typed) {
  std::string name(typed + strspn(typed, " \t"));
  for (;;) {
    size_t n = name.size();
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) n--;
    if (n > 0 && name[n - 1] == ';') n--;  // as a statement would end
    if (n == name.size()) break;
    name.resize(n);
  }
  const char* home = aHomeFolder();
  if (name.rfind("~/", 0) == 0 && home) name = home + name.substr(1);
  return name;
}

const char* aHomeFolder() {
  const char* home = getenv("HOME");
#ifdef _WIN32
  if (!home || !*home) home = getenv("USERPROFILE");  // Windows keeps it there
#endif
  return home && *home ? home : nullptr;
}
