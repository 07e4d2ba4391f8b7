#pragma once

#include "base/Strings.h"
#include "expressions/GeoFunctionLibrary.h"
#include "expressions/MathFunctionParser.h"
#include "geodata/GeoData.h"

#include <string>

/// Function calls nest at most this deep inside one template; a call nested deeper is
/// copied through unevaluated instead of exhausting the stack.
inline constexpr int geoFunctionParser_maxCallDepth = 1000;

/// Evaluates a label-string template against element `elementIndex` of layer
/// `layerIndex`:
/// - "[name]" gives the element's value of column name (join fallback included; the
///   name is taken exactly as written), "" when there is no such column or when
///   `layerIndex` is negative;
/// - "%name(arguments)" calls the function library with the evaluated arguments;
///   unknown and unfinished calls are copied through;
/// - "%%" gives "%", and "[[" / "]]" give "[" / "]" (also in substituted values).
/// Never fails. With a layer index that is not negative, `elementIndex` should name an
/// element of that layer (an index outside the layer's slots reads as no element).
std::string geoFunctionParser_parseLabelStringRow(const TGeoSet& geoSet, const std::string& tmpl,
                                                  int layerIndex, int elementIndex);

/// The template evaluated without any element (an empty geo set, layer and element -1).
std::string geoFunctionParser_parseText(const std::string& tmpl);

/// Replaces every "$(name)" by the value of name from `variables` (name=value lines;
/// may be null) or, when that is empty or there is no list, by the environment
/// variable of that name (with "&#13;" turned into a carriage return); then evaluates
/// the function calls of the result when it contains "%". A "$" not followed by "("
/// is kept; a "$(" without ")" loses its "$".
std::string replaceEnvVarMarkerInText(const std::string& text, const TStringList* variables);
