/*
 * Holds the process-wide UI services in function-local statics, which exist from their first use.
 * ui_setHooks lays what the front end supplies over the defaults, and the ui_ wrappers call
 * whatever is installed. ui_messageBox also hands the text to the optional tap, after the hook has
 * shown it.
 */
#include "base/UiHooks.h"

#include <iostream>
#include <utility>

namespace {

UiHooks defaultHooks() {
  UiHooks hooks;
  hooks.messageBox = [](const std::string& text) { std::cerr << text << '\n' << std::flush; };
  hooks.setBusyCursor = [](bool) {};
  hooks.processPendingMessages = [] {};
  return hooks;
}

UiHooks& currentHooks() {
  static UiHooks hooks = defaultHooks();
  return hooks;
}

std::function<void(const std::string&)>& messageTap() {
  static std::function<void(const std::string&)> tap;
  return tap;
}

}  // namespace

void ui_setHooks(UiHooks hooks) {
  // Starting from the defaults means a hook installed by an earlier call is dropped when a later
  // call leaves that member empty.
  UiHooks merged = defaultHooks();
  if (hooks.messageBox) merged.messageBox = std::move(hooks.messageBox);
  if (hooks.setBusyCursor) merged.setBusyCursor = std::move(hooks.setBusyCursor);
  if (hooks.processPendingMessages) {
    merged.processPendingMessages = std::move(hooks.processPendingMessages);
  }
  currentHooks() = std::move(merged);
}

void ui_resetHooks() {
  currentHooks() = defaultHooks();
  messageTap() = nullptr;
}

void ui_setMessageTap(std::function<void(const std::string& text)> tap) {
  messageTap() = std::move(tap);
}

void ui_messageBox(const std::string& text) {
  currentHooks().messageBox(text);
  if (messageTap()) messageTap()(text);
}
void ui_setBusyCursor(bool busy) {
  currentHooks().setBusyCursor(busy);
}
void ui_processPendingMessages() {
  currentHooks().processPendingMessages();
}
