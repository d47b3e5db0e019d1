// VARIANT access and conversion, SQL literal text, and the currency, hexadecimal and HTML text functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/ado/recordset.h"
#include "platform/oleaut/olecurrency.h"
#include "platform/oleaut/oledatetime.h"
#include "platform/oleaut/olesafearray.h"

// Every failure below is raised as a _com_error (through ThrowComError) with
// DISP_E_BADVARTYPE for a type the function does not take, DISP_E_OVERFLOW
// for a value out of range and DISP_E_TYPEMISMATCH for text that is not a number.

// Strict accessors: each takes only the types named.
// VT_NULL gives defaultValue; VT_BOOL its truth.
bool VarBool(const VARIANT& value, bool defaultValue);
// VT_BSTR only.
std::string VarString(const VARIANT& value);
// The named field of the recordset's current row; a name it lacks raises
// adErrItemNotFound, any other failure the provider's own error.
VARIANT GetFieldValue(Recordset* recordset, const char* fieldName);
// The named field, which must be VT_I4 or VT_INT.
LONG VarLong(Recordset* recordset, const char* fieldName);
// The named field, which must be VT_DATE.
COleDateTime VarDateTime(Recordset* recordset, const char* fieldName);

// Tolerant converters.
// Integers, booleans, doubles (truncated), decimals and text (leading digits).
LONG AsLong(const VARIANT& value);
// Numbers, dates (their day count), booleans, decimals and text that is one
// number and nothing else; VT_NULL gives 0 and VT_EMPTY is an error.
double AsDouble(const VARIANT& value);
// Display text: numbers, dates in the user's pictures, currency with its sign,
// byte arrays as "0x" and hexadecimal digits.
std::string AsString(const VARIANT& value);
void AsString(const VARIANT& value, std::string& result);
// The value as a SQL Server literal without quotes; VT_NULL and the
// "missing" marker (VT_ERROR DISP_E_PARAMNOTFOUND) give NULL.
std::string AsStringForSql(const VARIANT& value);
// AsStringForSql with dates and texts quoted as SQL Server string literals.
std::string AsQuotedStringForSql(const VARIANT& value);

// Text functions.
// Escapes & < > ' and the double quote, and turns line ends into "<br/>".
std::string EscapeHtml(const char* text);
// Appends the text up to its first NUL byte as EscapeHtml gives it, in one
// pass; with dropLineBreaks, raw CR and LF bytes are left out instead.
void AppendEscapedHtml(std::string& out, std::string_view text, bool dropLineBreaks);
// The amount with two decimals at least, optional thousands separators, the
// currency sign ("$" for the US English locale, else the euro sign 0x80) and a
// leading "-" when negative.
std::string FormatCurrency(COleCurrency amount, bool thousandsSeparators);
// The prefix followed by two upper-case hexadecimal digits per byte.
std::string BytesToHex(const BYTE* bytes, DWORD count, const std::string& prefix);
// BytesToHex of the array's first-dimension elements; empty when the array's
// data cannot be reached.
std::string SafeArrayToHex(COleSafeArray& array, const std::string& prefix);
