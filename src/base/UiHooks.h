#pragma once

#include <functional>
#include <string>

/// The few user-interface services the engine needs, installed by the front end: the
/// window shows a modal box and an hourglass; the command line writes the text to
/// standard error and goes on. The defaults print to standard error and do nothing else.
struct UiHooks {
  std::function<void(const std::string& text)> messageBox;
  std::function<void(bool busy)> setBusyCursor;
  std::function<void()> processPendingMessages;
};

/// Installs the hooks; an empty member keeps the default for that service.
void ui_setHooks(UiHooks hooks);
/// Restores the defaults (stderr message box, no cursor, no message processing) and
/// removes the message tap.
void ui_resetHooks();

/// Receives the text of every message box once it has been shown, whatever hook shows
/// it (an unattended export run writes them to its run log); nullptr removes it.
void ui_setMessageTap(std::function<void(const std::string& text)> tap);

void ui_messageBox(const std::string& text);
void ui_setBusyCursor(bool busy);
void ui_processPendingMessages();
