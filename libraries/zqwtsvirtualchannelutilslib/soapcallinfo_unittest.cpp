// Tests of reading SOAP texts into call information.
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"

#include <gtest/gtest.h>

#include <map>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/com/comerror.h"
#include "platform/com/hresult.h"

namespace {

using Parameters = std::map<std::string, std::string>;

// Loads with the shared maximum length and then reads the call, so each case goes through both
// functions as a receiver's text does.
SoapCallInfo Read(const std::string& soap) {
  return ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soap, kXmlDomMaxTextLength));
}

// Wraps body in method "Method" of namespace "urn:n", which is why markup values below carry
// xmlns="urn:n".
std::string Envelope(const std::string& body) { return BuildSoapEnvelopeWithBody("urn:n", "Method", body); }

// Values written by BuildSoapEnvelope come back unchanged: bytes beyond ASCII, markup characters,
// a CDATA end, quotes and a tab; a null value reads as empty.
TEST(SoapCallInfoTest, WhatTheSystemWritesReadsBack) {
  const std::string awkward = "caf\xE9 \x80 <b>&amp; ]]> 'q' \"d\"\ttab ";
  const SoapCallInfo info =
      Read(BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_Save", "text", awkward.c_str(), "empty",
                             static_cast<const char*>(nullptr), "blank", " ", nullptr));
  EXPECT_EQ(info.name, "ZqCanfieldPatient_Save");
  // A value of blanks only is indentation to the reader and reads as empty.
  EXPECT_EQ(info.parameters, (Parameters{{"text", awkward}, {"empty", ""}, {"blank", ""}}));
}

TEST(SoapCallInfoTest, ParameterValues) {
  struct Case {
    std::string label;
    std::string body;
    Parameters expected;
  };
  // Each case is a method body and the parameter map expected from it, covering the text-or-markup
  // rule, duplicates, prefixed names and non-element nodes.
  const Case cases[] = {
      {"plain text is unescaped", "<p>a &amp; &lt;b&gt; &#233;</p>\r\n", {{"p", "a & <b> \xE9"}}},
      {"a child holding elements gives its markup",
       "<fields>\r\n  <field>A</field>\r\n  <field>B &amp; C</field>\r\n</fields>\r\n",
       {{"fields", "<fields xmlns=\"urn:n\"><field>A</field><field>B &amp; C</field></fields>"}}},
      {"one element with text inside gives markup", "<p><x>t</x></p>", {{"p", "<p xmlns=\"urn:n\"><x>t</x></p>"}}},
      {"one empty element inside gives text", "<p><x/></p>", {{"p", ""}}},
      {"text beside an element gives markup", "<p>a<x/></p>", {{"p", "<p xmlns=\"urn:n\">a<x/></p>"}}},
      {"a later duplicate wins", "<p>1</p><q>2</q><p>3</p>", {{"p", "3"}, {"q", "2"}}},
      {"names are kept as written",
       "<P>1</P><p>2</p><x:p xmlns:x='urn:x'>3</x:p>",
       {{"P", "1"}, {"p", "2"}, {"x:p", "3"}}},
      {"every kind of node counts", "<!--c--><p>1</p>", {{"#comment", "c"}, {"p", "1"}}},
      {"no parameters", "", {}},
  };
  // SCOPED_TRACE tags every failure with its case label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SoapCallInfo info = Read(Envelope(c.body));
    EXPECT_EQ(info.name, "Method");
    EXPECT_EQ(info.parameters, c.expected);
  }
}

// The method name keeps its prefix as written, while the envelope may use soap, SOAP-ENV or a
// default namespace, since LoadSoapXml binds its own prefix.
TEST(SoapCallInfoTest, MethodNamesAndEnvelopePrefixes) {
  struct Case {
    std::string soap;
    std::string name;
  };
  const Case cases[] = {
      {"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
       "<q:Open xmlns:q='urn:q'><a>1</a></q:Open></soap:Body></soap:Envelope>",
       "q:Open"},
      {"<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'>\n <SOAP-ENV:Body>\n"
       "  <Open><a>1</a></Open>\n </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>",
       "Open"},
      {"<Envelope xmlns='http://schemas.xmlsoap.org/soap/envelope/'><Body><Open><a>1</a></Open></Body></Envelope>",
       "Open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soap);
    const SoapCallInfo info = Read(c.soap);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.parameters, (Parameters{{"a", "1"}}));
  }
}

// Each text lacks an Envelope and Body in the SOAP namespace or has an empty Body, including one
// holding only whitespace and one whose Body is the root; all raise E_POINTER.
TEST(SoapCallInfoTest, MissingBodyOrMethodRaisesEPointer) {
  const std::string texts[] = {
      "<a/>",
      "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'/>",
      "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body/></soap:Envelope>",
      "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'>\r\n  <soap:Body></soap:Body>\r\n"
      "</soap:Envelope>",
      "<soap:Envelope xmlns:soap='urn:not-soap'><soap:Body><m/></soap:Body></soap:Envelope>",
      "<soap:Body xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><m/></soap:Body>",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    try {
      Read(text);
      ADD_FAILURE() << "no _com_error";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_POINTER);
    }
  }
  // A null document raises the same error before any lookup.
  try {
    ZqVirtualChannel::GetSoapCallInfo(nullptr);
    ADD_FAILURE() << "no _com_error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

// Texts that do not load throw CZqException with the load message, including a document type
// declaration naming an outside entity.
TEST(SoapCallInfoTest, TextThatIsNotXmlThrowsTheLoadMessage) {
  for (const std::string& text : {std::string("<soap:Envelope"), std::string("not xml"),
                                  std::string("<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x>&e;</x>")}) {
    try {
      (void)ZqVirtualChannel::LoadSoapXml(text, kXmlDomMaxTextLength);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const CZqException& e) {
      EXPECT_EQ(
          e.GetErrorText().rfind("The document could not be loaded; please verify this is valid XML. Reason: ", 0), 0u)
          << e.GetErrorText();
    }
  }
}

// Lookup is case-sensitive, and a missing name gives the same empty text as a stored empty value;
// the unchanged size shows no entry was added, as operator[] would have done.
TEST(SoapCallInfoTest, GetSoapParameter) {
  const Parameters parameters{{"name", "value"}, {"empty", ""}};
  EXPECT_EQ(ZqVirtualChannel::GetSoapParameter(parameters, "name"), "value");
  EXPECT_EQ(ZqVirtualChannel::GetSoapParameter(parameters, "Name"), "");
  EXPECT_EQ(ZqVirtualChannel::GetSoapParameter(parameters, "missing"), "");
  EXPECT_EQ(parameters.size(), 2u);
}

}  // namespace
