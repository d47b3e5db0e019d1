// Tests' helper for the imaging SDK stand-in: what a call raised, two stored patients and typed objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/imagingsdk/imagingsdk_testing.h"

namespace ImagingSdk {

// What a call raised: "ok", "_com_error 0x80020005 <description>|<source>" or
// the text of another exception.
inline std::string Outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const _com_error& e) {
    char code[16];
    snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e.Error()));
    return std::string("_com_error ") + code + " " + e.Description() + "|" + e.Source();
  } catch (const std::exception& e) {
    return std::string("exception ") + e.what();
  }
  return "ok";
}

inline Scenario TwoPatients() {
  Scenario scenario;
  PatientData ann;
  ann.id = "17";
  ann.firstName = "Ann";
  ann.lastName = "Smith";
  ann.ssn = "123-45-6789";
  ann.primaryThumbnailId = "TH-B";
  ann.thumbnails = {{"TH-A", 40, 30, 32}, {"TH-B", 20, 10, 24}, {"TH-C", 8, 6, 16}};
  PatientData bob;
  bob.id = "42";
  bob.firstName = "Bob";
  bob.lastName = "Smithers";
  scenario.patients = {ann, bob};
  return scenario;
}

template <class T>
ComPtr<T> As(const ComPtr<Unknown>& object) {
  ComPtr<T> typed;
  if (object) {
    EXPECT_EQ(object->QueryInterface(&typed), S_OK);
  }
  return typed;
}

inline ComPtr<Application> MakeApplication() {
  ComPtr<Application> application;
  EXPECT_EQ(CreateObject(CLSID_Application, &application), S_OK);
  return application;
}

}  // namespace ImagingSdk
