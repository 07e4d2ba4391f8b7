#include "expressions/GeoFunctionParser.h"

#include "base/DebugMessages.h"
#include "base/Strings.h"
#include "base/WindowsFunc.h"
#include "expressions/GeoFunctionLibrary.h"

#include <string>

namespace {

/// The state of one walk over a template.
struct TTemplateWalk {
  const TGeoSet& geoSet;
  const std::string& tmpl;
  int layerIndex;
  int elementIndex;
  int depth;
  /// Position of the last ")" of the template: a call has parentheses when a ")"
  /// follows somewhere after the first character behind its "%".
  std::size_t lastCloseParen;
  std::size_t p = 0;
  std::string result;
};

std::string parseRow(const TGeoSet& geoSet, const std::string& tmpl, int layerIndex,
                     int elementIndex, int depth);

bool hasElementSlot(const TTemplateWalk& walk) {
  if (walk.layerIndex < 0 || walk.elementIndex < 0) return false;
  if (static_cast<std::size_t>(walk.layerIndex) >= walk.geoSet.aLayers.size()) return false;
  const TLayer& layer = walk.geoSet.aLayers[static_cast<std::size_t>(walk.layerIndex)];
  return static_cast<std::size_t>(walk.elementIndex) < layer.aElements.size();
}

/// "[[" is kept doubled for the final step; "[name]" gives the column value. The name
/// runs to the next "]" or to the end of the template.
void walkColumnReference(TTemplateWalk& walk) {
  const std::string& t = walk.tmpl;
  if (walk.p + 1 < t.size() && t[walk.p + 1] == '[') {
    walk.result += "[[";
    walk.p += 2;
    return;
  }
  const std::size_t nameStart = walk.p + 1;
  const std::size_t close = t.find(']', nameStart);
  const std::string name =
      t.substr(nameStart, close == std::string::npos ? std::string::npos : close - nameStart);
  if (!name.empty() && hasElementSlot(walk)) {
    walk.result += geoData_getElemValue(walk.geoSet, walk.layerIndex, walk.elementIndex, name);
  }
  walk.p += name.size() + 2;
}

/// The position of the ")" closing the argument list that starts at `from`, or npos.
std::size_t findClosingParen(const std::string& t, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < t.size(); ++i) {
    if (t[i] == '(') {
      ++depth;
    } else if (t[i] == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string::npos;
}

/// "%%" gives "%"; otherwise "%name(arguments)" is a call. A call that the library does
/// not handle, or that is not finished, is copied through: "%", the name and, when a ")"
/// follows at all, the arguments in parentheses.
void walkCall(TTemplateWalk& walk) {
  const std::string& t = walk.tmpl;
  if (walk.p + 1 < t.size() && t[walk.p + 1] == '%') {
    walk.result += "%";
    walk.p += 2;
    return;
  }
  const bool hasParentheses =
      walk.lastCloseParen != std::string::npos && walk.lastCloseParen >= walk.p + 2;
  const std::size_t nameStart = walk.p + 1;
  const std::size_t open = t.find('(', nameStart);
  const std::size_t q = open == std::string::npos ? t.size() : open;
  std::string name = t.substr(nameStart, q - nameStart);
  const std::size_t argsStart = q + 1;
  const std::size_t close =
      argsStart <= t.size() ? findClosingParen(t, argsStart) : std::string::npos;
  std::string args;
  if (argsStart < t.size()) {
    args = t.substr(argsStart, close == std::string::npos ? std::string::npos : close - argsStart);
  }
  walk.p = q + args.size() + 2;

  bool handled = false;
  if (close != std::string::npos && !name.empty() && walk.depth < geoFunctionParser_maxCallDepth) {
    name = strings_trim(name);
    args = parseRow(walk.geoSet, strings_trim(args), walk.layerIndex, walk.elementIndex,
                    walk.depth + 1);
    std::string value =
        executeFunction(walk.geoSet, walk.layerIndex, walk.elementIndex, handled, name, args);
    if (handled) walk.result += value;
  }
  if (!handled) {
    walk.result += "%";
    walk.result += name;
    if (hasParentheses) walk.result += "(";
    walk.result += args;
    if (hasParentheses) walk.result += ")";
  }
}

std::string parseRow(const TGeoSet& geoSet, const std::string& tmpl, int layerIndex,
                     int elementIndex, int depth) {
  TTemplateWalk walk{geoSet, tmpl, layerIndex, elementIndex, depth, tmpl.rfind(')'), 0, {}};
  while (walk.p < tmpl.size()) {
    const char c = tmpl[walk.p];
    if (c == '[') {
      walkColumnReference(walk);
    } else if (c == '%') {
      walkCall(walk);
    } else {
      walk.result += c;
      ++walk.p;
    }
  }
  // Doubled brackets count as literal ones, in substituted values too.
  const std::string single = strings_replaceText(walk.result, "[[", "[", true);
  return strings_replaceText(single, "]]", "]", true);
}

/// The result of one "$(name)" marker; records where the value came from in `note`.
std::string variableValue(const std::string& name, const TStringList* variables,
                          std::string& note) {
  const auto addNote = [&note](const std::string& entry) {
    if (!note.empty()) note += "; ";
    note += entry;
  };
  std::string value;
  if (variables != nullptr) {
    value = strings_getValue(*variables, name);
    addNote("geovar:" + name);
  }
  if (value.empty()) {
    value = windowsFunc_getEnvVar(name);
    addNote("envvar:" + name);
    value = strings_replaceText(value, "&#13;", "\r", true);
  }
  return value;
}

std::string replaceVariableMarkers(const std::string& text, const TStringList* variables,
                                   std::string& note) {
  std::string result;
  std::size_t pos = 0;
  std::size_t dollar;
  while ((dollar = text.find('$', pos)) != std::string::npos) {
    result.append(text, pos, dollar - pos);
    pos = dollar + 1;
    if (pos < text.size() && text[pos] == '(') {
      const std::size_t close = text.find(')', pos);
      if (close == std::string::npos) continue;  // "$(" without ")": the "$" is dropped
      result += variableValue(text.substr(pos + 1, close - pos - 1), variables, note);
      pos = close + 1;
    } else {
      result += "$";
    }
  }
  result.append(text, pos, std::string::npos);
  return result;
}

}  // namespace

std::string geoFunctionParser_parseLabelStringRow(const TGeoSet& geoSet, const std::string& tmpl,
                                                  int layerIndex, int elementIndex) {
  return parseRow(geoSet, tmpl, layerIndex, elementIndex, 0);
}

std::string geoFunctionParser_parseText(const std::string& tmpl) {
  static const TGeoSet emptyGeoSet;
  return geoFunctionParser_parseLabelStringRow(emptyGeoSet, tmpl, -1, -1);
}

std::string replaceEnvVarMarkerInText(const std::string& text, const TStringList* variables) {
  std::string note;
  std::string result =
      text.find('$') == std::string::npos ? text : replaceVariableMarkers(text, variables, note);
  if (result.find('%') != std::string::npos) result = geoFunctionParser_parseText(result);
  if (result != text) {
    debugMessage("geoGraphics", 6,
                 "replaceEnvVarMarkerInText: original=\"" + text + "\" result=\"" + result +
                     "\" (" + note + ")");
  }
  return result;
}
