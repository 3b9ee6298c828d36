// Truthiness and the three text forms of JSON values that rule notes and
// browser fingerprints use. They follow ECMAScript (ECMA-262): Boolean(v),
// JSON.stringify for values without cycles, String(v) and Number::toString,
// except that strings are bytes and are never validated as UTF-8.
#pragma once

#include <string>

#include "json/value.h"

namespace devices {

// Null, false, 0, NaN and "" are false; every array and object is true.
bool truthy(const json::Value& value);

// Compact JSON text, objects in key order; non-finite numbers are null.
std::string jsonText(const json::Value& value);
void appendJsonText(std::string& out, const json::Value& value);

// String(value): strings unquoted, arrays joined with ",", null elements
// empty, objects "[object Object]".
std::string stringForm(const json::Value& value);

// The shortest decimal that reads back as x, laid out as ECMAScript does:
// 1e21 gives "1e+21", 1.5e-7 "1.5e-7", 0.000001 "0.000001".
std::string numberText(double x);
void appendNumberText(std::string& out, double x);

}  // namespace devices
