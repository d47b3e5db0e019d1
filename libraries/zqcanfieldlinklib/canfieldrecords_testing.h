// Tests' helpers: a patient record with every field set, and comparing records by their written form.
#pragma once

#include <gtest/gtest.h>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"

inline CCanfieldPatient SamplePatient() {
  CCanfieldPatient p;
  p.ID = "17";
  p.LastName = "O'Brien & <Sons>";
  p.FirstName = "Ann";
  p.MI = "Q";
  p.Address1 = "1 Main St";
  p.Address2 = "Apt \xe9";  // Windows-1252 e acute
  p.City = "Springfield";
  p.State = "IL";
  p.PostalCode = "62701";
  p.Phone = "555-0100";
  p.Phone2 = "555-0101";
  p.DOB = 45000.5;
  p.Gender = "F";
  p.AltID = "A-9";
  p.SSN = "123-45-6789";
  p.DateCreated = 44000.25;
  p.ThumbnailCount = 3;
  return p;
}

inline void ExpectSamePatient(const CCanfieldPatient& a, const CCanfieldPatient& b) {
  EXPECT_EQ(WritePatientRecordXml(a), WritePatientRecordXml(b));
}
