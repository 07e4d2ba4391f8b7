#pragma once

// Internal to the function library: the argument conversions shared by the functions
// and the functions themselves, grouped by family. The dispatcher in
// GeoFunctionLibrary.cpp lists them in the order in which it tests the names.

#include "base/Strings.h"
#include "geodata/GeoData.h"

#include <stdexcept>
#include <string>
#include <string_view>

/// One call of a library function.
struct TFunctionCall {
  const TGeoSet& geoSet;
  int layerIndex;
  int elementIndex;
  const std::string& name;
  const std::string& args;  ///< the already evaluated argument text ("A")
  bool handled = true;      ///< cleared by a function that does not apply ("sql")
};

/// A library function writes its result into `result`; when it throws, the result is
/// what it had written before, which is how the fallbacks are expressed.
using TLibraryFunction = void (*)(TFunctionCall& call, std::string& result);

/// A conversion that the functions treat as a failure.
class EFunctionArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Texts that functions generate by repetition ("spaces", "fillleft", "fillright") stay
/// below this many characters; a larger count is a failure of the function.
inline constexpr long long geoFunction_maxGeneratedChars = 1000000;

// ---- Argument conversions (process decimal separator) ----

/// "" gives `def`; "," and "." both read as the separator; "-", "\" and non-numbers
/// give `def`.
double functionArgs_readNumber(const std::string& text, double def);
/// Strict 32-bit integer; throws EFunctionArgError otherwise.
int functionArgs_readInt(std::string_view text);
/// Strict 32-bit integer, 0 when the text is not one.
int functionArgs_readIntOr0(std::string_view text);
/// General form, up to 15 significant digits, process separator.
std::string functionArgs_writeNumber(double value);
/// General form, up to 15 significant digits, always ".".
std::string functionArgs_writeNumberWithPoint(double value);
/// Exactly `decimals` decimals, rounded, process separator; negative decimals throw.
std::string functionArgs_fixed(double value, int decimals);
/// The first `count` characters (Unicode characters, not bytes).
std::string functionArgs_firstChars(std::string_view text, std::size_t count);

/// The argument text cut at every ";", each item trimmed of blanks and control
/// characters; "" gives one empty item and a trailing ";" a last empty item.
TStringList functionArgs_split(const std::string& args);
/// The argument text cut at every ";", items kept as they are.
TStringList functionArgs_splitRaw(const std::string& text);

/// The parts of a text in front of and behind its first ";".
struct TArgHalves {
  bool hasSeparator = false;
  std::string before;
  std::string after;  ///< "" without separator
};
TArgHalves functionArgs_halves(const std::string& text);

/// An element is given when both indexes are not negative and name an element slot.
bool functionArgs_hasElement(const TFunctionCall& call);

// ---- Number functions ----
void geoFunction_math(TFunctionCall& call, std::string& result);
void geoFunction_round(TFunctionCall& call, std::string& result);
void geoFunction_trunc(TFunctionCall& call, std::string& result);
void geoFunction_abs(TFunctionCall& call, std::string& result);
void geoFunction_getsign(TFunctionCall& call, std::string& result);
void geoFunction_extractnumber(TFunctionCall& call, std::string& result);
void geoFunction_azimuthToDegree(TFunctionCall& call, std::string& result);

// ---- Text functions ----
void geoFunction_pos(TFunctionCall& call, std::string& result);
void geoFunction_lowercase(TFunctionCall& call, std::string& result);
void geoFunction_uppercase(TFunctionCall& call, std::string& result);
void geoFunction_left(TFunctionCall& call, std::string& result);
void geoFunction_right(TFunctionCall& call, std::string& result);
void geoFunction_copy(TFunctionCall& call, std::string& result);
void geoFunction_replacestr(TFunctionCall& call, std::string& result);
void geoFunction_stripchar(TFunctionCall& call, std::string& result);
void geoFunction_stripalpha(TFunctionCall& call, std::string& result);
void geoFunction_stripnum(TFunctionCall& call, std::string& result);
void geoFunction_trim(TFunctionCall& call, std::string& result);
void geoFunction_contains(TFunctionCall& call, std::string& result);
void geoFunction_rpl(TFunctionCall& call, std::string& result);
void geoFunction_spaces(TFunctionCall& call, std::string& result);
void geoFunction_fillleft(TFunctionCall& call, std::string& result);
void geoFunction_fillright(TFunctionCall& call, std::string& result);
void geoFunction_hvaliToJust(TFunctionCall& call, std::string& result);
void geoFunction_isnotempty(TFunctionCall& call, std::string& result);
void geoFunction_isempty(TFunctionCall& call, std::string& result);

// ---- Date functions ----
void geoFunction_actdateint(TFunctionCall& call, std::string& result);
void geoFunction_actdatetimefloat(TFunctionCall& call, std::string& result);
void geoFunction_dateToInt(TFunctionCall& call, std::string& result);
void geoFunction_intToDate(TFunctionCall& call, std::string& result);
void geoFunction_floatToDatetime(TFunctionCall& call, std::string& result);
void geoFunction_datetimeaddyear(TFunctionCall& call, std::string& result);
void geoFunction_datetimeaddmonth(TFunctionCall& call, std::string& result);
void geoFunction_datetimeaddday(TFunctionCall& call, std::string& result);
void geoFunction_datetimeaddhour(TFunctionCall& call, std::string& result);
void geoFunction_datetimeaddminute(TFunctionCall& call, std::string& result);
void geoFunction_datetimeaddsecond(TFunctionCall& call, std::string& result);

// ---- Conditions ----
void geoFunction_not(TFunctionCall& call, std::string& result);
void geoFunction_invalue(TFunctionCall& call, std::string& result);
void geoFunction_case(TFunctionCall& call, std::string& result);
void geoFunction_if(TFunctionCall& call, std::string& result);
/// The condition of "if": the first kind of operator of "<>", ">=", "<=", "=", ">",
/// "<" that occurs; without one, the condition holds when it reads as the integer 1.
bool geoFunction_conditionHolds(const std::string& condition);

// ---- Tables and geometry ----
void geoFunction_len(TFunctionCall& call, std::string& result);
void geoFunction_coordx(TFunctionCall& call, std::string& result);
void geoFunction_coordy(TFunctionCall& call, std::string& result);
void geoFunction_attrcopy(TFunctionCall& call, std::string& result);
void geoFunction_objectexists(TFunctionCall& call, std::string& result);
void geoFunction_lookupvalue(TFunctionCall& call, std::string& result);
void geoFunction_createcenterpointfromgeom(TFunctionCall& call, std::string& result);
void geoFunction_createlinefrompointrot(TFunctionCall& call, std::string& result);
void geoFunction_sql(TFunctionCall& call, std::string& result);

// ---- Files ----
void geoFunction_fileexists(TFunctionCall& call, std::string& result);
void geoFunction_directoryexists(TFunctionCall& call, std::string& result);
void geoFunction_directorywriteaccess(TFunctionCall& call, std::string& result);
void geoFunction_extractfileext(TFunctionCall& call, std::string& result);
void geoFunction_extractfilename(TFunctionCall& call, std::string& result);
