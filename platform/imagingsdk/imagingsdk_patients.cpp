// The imaging SDK stand-in's patients and patient lists.

#include "platform/imagingsdk/imagingsdk.h"
#include "platform/imagingsdk/imagingsdk_internal.h"
#include "platform/wintypes/asciitext.h"

namespace ImagingSdk {

namespace {

// A position (VT_I4 or VT_I2) or an id (VT_BSTR); anything else mismatches.
struct Which {
  // Set for a VT_I4 or VT_I2 argument. Position then holds the value and id stays empty.
  bool byPosition = false;
  LONG position = 0;
  std::string id;
};

// Any other type, omitted included, fails in CheckType before bstrVal is read. A VT_I2 value is
// widened to LONG.
Which ReadWhich(const VARIANT& which) {
  Which result;
  if (which.vt == VT_I4 || which.vt == VT_I2) {
    result.byPosition = true;
    result.position = which.vt == VT_I4 ? which.lVal : which.iVal;
  } else {
    CheckType(which.vt == VT_BSTR);
    result.id = which.bstrVal;
  }
  return result;
}

}  // namespace

// --- Patient ---

Patient::Patient(std::shared_ptr<Server> server, std::shared_ptr<PatientData> stored)
    : Unknown(std::move(server), "Patient"), m_stored(std::move(stored)), m_edit(*m_stored) {}

bool Patient::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// Each accessor journals through Enter first, so a scripted failure raises before the field is
// read or written. Puts change only the edit copy, and Text journals at most the first 64 KiB of a
// value.
#define ZQ_IMAGING_TEXT_PROPERTY(Name, field)             \
  std::string Patient::Get##Name() {                      \
    Enter(#Name, JournalEntry::Kind::Get);                \
    return m_edit.field;                                  \
  }                                                       \
  void Patient::Put##Name(const std::string& value) {     \
    Enter(#Name, JournalEntry::Kind::Put, {Text(value)}); \
    m_edit.field = value;                                 \
  }

ZQ_IMAGING_TEXT_PROPERTY(ID, id)
ZQ_IMAGING_TEXT_PROPERTY(LastName, lastName)
ZQ_IMAGING_TEXT_PROPERTY(FirstName, firstName)
ZQ_IMAGING_TEXT_PROPERTY(MI, mi)
ZQ_IMAGING_TEXT_PROPERTY(Address1, address1)
ZQ_IMAGING_TEXT_PROPERTY(Address2, address2)
ZQ_IMAGING_TEXT_PROPERTY(City, city)
ZQ_IMAGING_TEXT_PROPERTY(State, state)
ZQ_IMAGING_TEXT_PROPERTY(PostalCode, postalCode)
ZQ_IMAGING_TEXT_PROPERTY(Phone, phone)
ZQ_IMAGING_TEXT_PROPERTY(Phone2, phone2)
ZQ_IMAGING_TEXT_PROPERTY(Gender, gender)
ZQ_IMAGING_TEXT_PROPERTY(AltID, altId)
ZQ_IMAGING_TEXT_PROPERTY(SSN, ssn)

#undef ZQ_IMAGING_TEXT_PROPERTY

DATE Patient::GetDOB() {
  Enter("DOB", JournalEntry::Kind::Get);
  return m_edit.dob;
}

void Patient::PutDOB(DATE value) {
  Enter("DOB", JournalEntry::Kind::Put, {MakeVariantDate(value)});
  m_edit.dob = value;
}

DATE Patient::GetDateCreated() {
  Enter("DateCreated", JournalEntry::Kind::Get);
  return m_edit.dateCreated;
}

LONG Patient::GetThumbnailCount() {
  Enter("ThumbnailCount", JournalEntry::Kind::Get);
  // A scripted count of zero or more is reported as it is, even when no thumbnails exist. A
  // negative count means the real list size is used.
  return m_edit.thumbnailCount >= 0 ? m_edit.thumbnailCount : static_cast<LONG>(m_edit.thumbnails.size());
}

// The argument is journaled before ReadWhich checks it, so a mismatching call still shows up in
// the journal.
ComPtr<Unknown> Patient::LoadThumbnail(const VARIANT& which) {
  Enter("LoadThumbnail", JournalEntry::Kind::Method, {which});
  const Which wanted = ReadWhich(which);
  const std::vector<ThumbnailData>& thumbnails = m_edit.thumbnails;
  const ThumbnailData* found = nullptr;
  // A negative or too large position, or an id that no thumbnail has, leaves found null and fails
  // with BadIndex. With duplicate ids, the first one wins.
  if (wanted.byPosition) {
    if (wanted.position >= 0 && static_cast<size_t>(wanted.position) < thumbnails.size())
      found = &thumbnails[static_cast<size_t>(wanted.position)];
  } else {
    for (const ThumbnailData& thumbnail : thumbnails) {
      if (thumbnail.id == wanted.id) {
        found = &thumbnail;
        break;
      }
    }
  }
  if (!found)
    BadIndex();
  // Returned may instead hand back null, or an object with only IUnknown, when the scenario
  // scripts that for Patient.LoadThumbnail.
  return Returned("LoadThumbnail", [&] { return ComPtr<Unknown>(new Thumbnail(m_server, *found), false); });
}

HRESULT Patient::Save() {
  Enter("Save", JournalEntry::Kind::Method);
  // The scripted result comes from the stored record. A failing result raises before anything is
  // copied, so the store keeps its old values. Success codes such as S_FALSE still commit.
  const HRESULT result = m_stored->saveResult;
  if (FAILED(result))
    Raise(result, "The patient could not be saved.", kSource);
  // The stored record is shared by every Patient and PatientList over it, and the server reads it
  // under this mutex.
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  // The edit copy's result is set first so that writing the whole edit copy back keeps the
  // scripted result in the store.
  m_edit.saveResult = result;
  *m_stored = m_edit;
  return result;
}

std::string Patient::GetPrimaryThumbnailId() {
  Enter("PrimaryThumbnailId", JournalEntry::Kind::Get);
  return m_edit.primaryThumbnailId;
}

void Patient::Reload() {
  Enter("Reload", JournalEntry::Kind::Method);
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  // Drops every unsaved put and picks up saves made through other Patient objects over the same
  // record.
  m_edit = *m_stored;
}

// --- PatientList ---

PatientList::PatientList(std::shared_ptr<Server> server) : Unknown(std::move(server), "PatientList") {}

bool PatientList::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

void PatientList::Load(const VARIANT& flags, const VARIANT& firstName, const VARIANT& lastName, const VARIANT& fourth,
                       const VARIANT& fifth, const VARIANT& sixth) {
  Enter("Load", JournalEntry::Kind::Method, {flags, firstName, lastName, fourth, fifth, sixth});
  // Flags must be VT_I2 or omitted, and the five texts must be BSTR or omitted. Only the first and
  // last names filter the list.
  CheckType(flags.vt == VT_I2 || IsOmitted(flags));
  for (const VARIANT* text : {&firstName, &lastName, &fourth, &fifth, &sixth})
    CheckType(text->vt == VT_BSTR || IsOmitted(*text));
  // An omitted name becomes an empty prefix, which the tests show matching every patient.
  const std::string first = firstName.vt == VT_BSTR ? firstName.bstrVal : std::string();
  const std::string last = lastName.vt == VT_BSTR ? lastName.bstrVal : std::string();
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  // Each Load replaces the previous result. Matches keep server order and are case-insensitive
  // prefixes, so "bo" matches a first name starting "Bo".
  m_patients.clear();
  for (const auto& patient : m_server->m_patients) {
    if (ZqAscii::StartsWithNoCase(patient->firstName, first) && ZqAscii::StartsWithNoCase(patient->lastName, last))
      m_patients.push_back(patient);
  }
}

LONG PatientList::GetCount() {
  Enter("Count", JournalEntry::Kind::Get);
  // The count is zero until Load has run.
  return static_cast<LONG>(m_patients.size());
}

// An item is found the same way as in LoadThumbnail. The new Patient shares the stored record but
// starts its own edit copy from it.
ComPtr<Unknown> PatientList::GetItem(const VARIANT& which) {
  Enter("Item", JournalEntry::Kind::Get, {which});
  const Which wanted = ReadWhich(which);
  std::shared_ptr<PatientData> found;
  if (wanted.byPosition) {
    if (wanted.position >= 0 && static_cast<size_t>(wanted.position) < m_patients.size())
      found = m_patients[static_cast<size_t>(wanted.position)];
  } else {
    for (const auto& patient : m_patients) {
      if (patient->id == wanted.id) {
        found = patient;
        break;
      }
    }
  }
  if (!found)
    BadIndex();
  return Returned("Item", [&] { return ComPtr<Unknown>(new Patient(m_server, found), false); });
}

}  // namespace ImagingSdk
