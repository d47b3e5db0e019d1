// The imaging SDK stand-in: a typed model of the imaging application's COM objects, with its journal.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/comerror.h"
#include "platform/com/hresult.h"
#include "platform/comobjects/dispatch.h"
#include "platform/gdi/gdi.h"
#include "platform/oleaut/oleauto.h"

// The imaging application's objects as the system drives them: the
// application, the SDK's version, patients, patient lists, thumbnails and the
// high-quality image. Objects are reference counted as COM objects are (AddRef,
// Release, ComPtr) and are asked for their interfaces with QueryInterface.
//
// Every member call is written to the journal of the server the object belongs
// to and may fail as the server's scenario scripts: a failed call throws
// _com_error with the scripted status and an error description (text and
// source), as the SDK's typed wrappers do; a scripted failure that names one
// of the system's own exceptions is thrown by the thrower the test form
// installs (imagingsdk_testing.h). The creation functions and QueryInterface
// answer their status instead of throwing.
//
// Only one thread uses the objects (the thread that made them, as in a
// single-threaded apartment); the server's journal and counts are guarded all
// the same.
namespace ImagingSdk {

using CLSID = IID;

// The classes and interfaces the system uses.
inline constexpr CLSID CLSID_Application{0x97AC77E3, 0x7D4A, 0x420A, {0x8F, 0x77, 0x07, 0xA8, 0x04, 0x13, 0x29, 0xC9}};
inline constexpr IID IID_Application{0x8B749F38, 0x9033, 0x4CC6, {0x8D, 0x20, 0x5C, 0x85, 0x77, 0xA2, 0x3A, 0x3D}};
inline constexpr CLSID CLSID_Version{0xDD6C2E82, 0x23C4, 0x44E1, {0x82, 0x67, 0xBD, 0x53, 0x3B, 0xEE, 0xD4, 0x3D}};
inline constexpr IID IID_Version{0x06C304ED, 0x4A5D, 0x46A7, {0x98, 0x9B, 0x32, 0x50, 0x58, 0x52, 0x6B, 0xF4}};
inline constexpr IID IID_Patient{0xC2951F67, 0x096A, 0x4BA5, {0xB5, 0x3A, 0xBF, 0xD1, 0x66, 0x73, 0x04, 0x93}};
inline constexpr IID IID_PatientList{0xE2F626F9, 0x485D, 0x4C86, {0x94, 0x68, 0x4C, 0xEA, 0xD6, 0x32, 0x55, 0x99}};
inline constexpr IID IID_Thumbnail{0x47654B5C, 0xCDCD, 0x42C9, {0xB7, 0x3F, 0xC3, 0x5F, 0x56, 0x1A, 0xBE, 0x06}};
inline constexpr CLSID CLSID_HighQualityImage{
    0xC4A5A968, 0x48F7, 0x47BB, {0x8C, 0x02, 0x4D, 0x8F, 0x49, 0xFF, 0x48, 0xDA}};
inline constexpr IID IID_HighQualityImage{0xA0210ED7, 0xE6AE, 0x4C1B, {0xB2, 0xF0, 0x0D, 0xDA, 0xC7, 0x62, 0x6E, 0x67}};

// Class contexts of CoCreateInstance; the system asks for all four (0x17).
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD kCreationContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// "{97AC77E3-7D4A-420A-8F77-07A8041329C9}": upper-case hex digits in braces.
std::string GuidText(const IID& id);

// A thumbnail: its id, its size and its full-colour depth (16, 24 or 32).
struct ThumbnailData {
  std::string id;
  LONG width = 64;
  LONG height = 48;
  int depth = 32;
};

// A stored patient.
struct PatientData {
  std::string id;
  std::string lastName;
  std::string firstName;
  std::string mi;
  std::string address1;
  std::string address2;
  std::string city;
  std::string state;
  std::string postalCode;
  std::string phone;
  std::string phone2;
  DATE dob = 0;
  std::string gender;
  std::string altId;
  std::string ssn;
  DATE dateCreated = 0;
  std::string primaryThumbnailId;
  std::vector<ThumbnailData> thumbnails;
  LONG thumbnailCount = -1;   // what ThumbnailCount reads; -1: the number of thumbnails
  HRESULT saveResult = S_OK;  // what Save answers (S_OK, S_FALSE) or fails with
};

// Members are named "Class.Member" in the journal and in scripted rules:
//   Application: OpenChart, MirrorMajorVersion, MirrorMinorVersion,
//     ProductKind (get and put), ProductReady, Show, Close, CreatePatient,
//     GetPatientList, Open, OpenTimeout (put), LoadSinglePatient;
//   Version: MajorVersion, MinorVersion;
//   Patient: ID, LastName, FirstName, MI, Address1, Address2, City, State,
//     PostalCode, Phone, Phone2, DOB, Gender, AltID, SSN (get and put),
//     DateCreated, ThumbnailCount, LoadThumbnail, Save, PrimaryThumbnailId, Reload;
//   PatientList: Load, Count, Item;
//   Thumbnail: Id, Bitmap;  HighQualityImage: ImageId (put), Bitmap;
//   Application, Version and HighQualityImage: CoCreateInstance, OleRun;
//   every class: QueryInterface.

// What a member that returns an object gives on its Nth call.
enum class ReturnForm {
  Object,    // the right object
  None,      // no object (a null reference, status S_OK)
  Stranger,  // an object that refuses every interface but IUnknown
};

struct ReturnRule {
  std::string member;  // "Class.Member", e.g. "PatientList.Item"
  int nth = 0;         // the Nth call that has an object to give; 0: every such call
  ReturnForm form = ReturnForm::None;
};

// A failure injected into the Nth call of a member (creation and
// QueryInterface included: "Version.CoCreateInstance", "Patient.QueryInterface").
struct InjectedFailure {
  std::string member;  // "Class.Member"; empty: any member
  int nth = 1;         // the Nth matching call fails; 0: every matching call
  HRESULT code = E_FAIL;
  std::string description;
  std::string source;
  // Empty: _com_error. Otherwise the name of one of the system's own
  // exceptions, handed to the thrower the test form installs (without one,
  // _com_error is thrown). The creation functions and QueryInterface answer
  // code instead of throwing _com_error.
  std::string exception;
};

struct Scenario {
  LONG mirrorMajorVersion = 6;
  LONG mirrorMinorVersion = 3;
  LONG sdkMajorVersion = 1;
  LONG sdkMinorVersion = 9;
  std::vector<LONG> readyKinds{1};  // product kinds whose ready flag reads -1
  HRESULT openResult = S_OK;        // a failure makes every Open fail with it
  std::string openDescription;
  LONG nextPatientId = 1000;  // the id CreatePatient gives next (one not taken)
  DATE today = 46000;         // the creation date of created patients
  std::vector<PatientData> patients;
  std::vector<InjectedFailure> failures;
  std::vector<ReturnRule> returns;
};

struct JournalEntry {
  std::string object;  // the class name
  std::string member;
  enum class Kind { Get, Put, Method } kind = Kind::Method;
  // Texts as VT_BSTR (a text over 64 KiB by its first 64 KiB), longs as VT_I4, dates as VT_DATE.
  std::vector<VARIANT> args;
};

// "<Class>.<Member> <get|put|call>" and, when there are arguments, " " and the
// arguments joined by ", ": "VT_I2:-1", "VT_I4:3", "VT_INT:5",
// "VT_BSTR:\"text\"", "VT_DATE:123.5", "VT_BOOL:true", "VT_EMPTY", "omitted"
// (VT_ERROR DISP_E_PARAMNOTFOUND), "VT_ERROR:0x...".
std::string ToString(const JournalEntry& entry);

// Throws the system's own exception that a scripted failure names (installed by
// the test form, imagingsdk_testing.h); returning leaves the failure to be
// thrown as _com_error.
using Thrower = std::function<void(const InjectedFailure& failure)>;

class Server;
template <class T>
class ComPtr;

// The base of every object: its reference count and its interfaces.
class Unknown {
 public:
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  // The new count; the object is destroyed when Release brings it to 0.
  ULONG AddRef();
  ULONG Release();

  // A new reference to the object's interface iid: S_OK, E_NOINTERFACE (the
  // object has no such interface; *object is then null) or a scripted failure.
  // Journaled as "<Class>.QueryInterface call VT_BSTR:\"{iid}\"".
  HRESULT QueryInterface(const IID& iid, ComPtr<Unknown>* object);
  // The same for an interface class (Application, Patient, ...).
  template <class T>
  HRESULT QueryInterface(ComPtr<T>* object);

  // "Application", "Version", "Patient", "PatientList", "Thumbnail",
  // "HighQualityImage", "Chart" (what OpenChart answers) or "Stranger" (an
  // object that has none of the interfaces asked for).
  const std::string& ClassName() const { return m_className; }

 protected:
  Unknown(std::shared_ptr<Server> server, std::string className);
  virtual ~Unknown();
  // Whether the object has interface iid (IUnknown is always there).
  virtual bool Supports(const IID& iid) const;

  // Journals a member call of this object and raises the failure the scenario
  // scripts for it.
  void Enter(const char* member, JournalEntry::Kind kind, std::vector<VARIANT> args = {});
  // An object for a member that returns one, as the scenario scripts for
  // member: the object made by make, none, or a stranger.
  template <class Make>
  ComPtr<Unknown> Returned(const char* member, Make make);

  const std::shared_ptr<Server> m_server;

 private:
  friend HRESULT OleRun(Unknown* object);
  std::string m_className;
  std::atomic<ULONG> m_references{1};
};

// A counted reference to an object, as _com_ptr_t holds one: copies AddRef,
// destruction and Reset Release.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a new reference to object (addReference) or adopts the one the
  // caller holds.
  explicit ComPtr(T* object, bool addReference = true) : m_object(object) {
    if (m_object && addReference)
      m_object->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_object) {}
  ComPtr(ComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& other) : ComPtr(other.Get()) {}  // NOLINT(google-explicit-constructor)
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* object = std::exchange(m_object, nullptr))
      object->Release();
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_object, nullptr); }
  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

template <class T>
HRESULT Unknown::QueryInterface(ComPtr<T>* object) {
  ComPtr<Unknown> found;
  const HRESULT hr = QueryInterface(T::kIid, &found);
  *object = ComPtr<T>(static_cast<T*>(found.Detach()), false);
  return hr;
}

// Makes an object of a class and answers a reference to its IUnknown: S_OK,
// REGDB_E_CLASSNOTREG when no imaging application is registered (the
// production form), E_INVALIDARG for a context without one of the four
// contexts, or the failure the scenario scripts for "<Class>.CoCreateInstance".
HRESULT CoCreateInstance(const CLSID& clsid, DWORD context, ComPtr<Unknown>* object);
// Puts an object into its running state: S_OK, or the failure scripted for
// "<Class>.OleRun"; E_POINTER for null.
HRESULT OleRun(Unknown* object);
// The system's way of making an SDK object: CoCreateInstance for IUnknown with
// kCreationContext, OleRun, then QueryInterface for T's interface; the
// IUnknown is released. The first failing status is answered and *object is
// then null.
template <class T>
HRESULT CreateObject(const CLSID& clsid, ComPtr<T>* object) {
  *object = nullptr;
  ComPtr<Unknown> unknown;
  HRESULT hr = CoCreateInstance(clsid, kCreationContext, &unknown);
  if (FAILED(hr))
    return hr;
  hr = OleRun(unknown.Get());
  if (FAILED(hr))
    return hr;
  return unknown->QueryInterface(object);
}

// The object OpenChart answers; it has no members the system calls.
class Chart : public Unknown {
 public:
  explicit Chart(std::shared_ptr<Server> server) : Unknown(std::move(server), "Chart") {}
};

// The imaging application.
class Application : public Unknown {
 public:
  static constexpr const IID& kIid = IID_Application;
  explicit Application(std::shared_ptr<Server> server);

  // Opens the chart of a patient: a Chart object; DISP_E_BADINDEX for an id no
  // patient has.
  ComPtr<Unknown> OpenChart(const std::string& patientId, LONG flags);
  // The imaging application's version (the scenario's, 6.3 by default).
  LONG GetMirrorMajorVersion();
  LONG GetMirrorMinorVersion();
  // The selected product kind (0 until one is put) and whether it is ready to
  // be used (-1 for a kind the scenario lists as ready, 0 otherwise).
  LONG GetProductKind();
  void PutProductKind(LONG kind);
  LONG GetProductReady();
  // Shows or hides the application: VT_I2 or VT_INT, else DISP_E_TYPEMISMATCH.
  void Show(const VARIANT& show);
  // Closes the application: VT_I2 or VT_INT, else DISP_E_TYPEMISMATCH.
  void Close(const VARIANT& alwaysClose);
  // A new patient with a new id, stored at once: first name, then middle and
  // last name each a VT_BSTR (omitted or VT_EMPTY: no name), else
  // DISP_E_TYPEMISMATCH.
  ComPtr<Unknown> CreatePatient(const std::string& firstName, const VARIANT& middleName, const VARIANT& lastName);
  // A new, unloaded patient list.
  ComPtr<Unknown> GetPatientList();
  // Opens the application: fails with the scenario's open result.
  void Open();
  void PutOpenTimeout(LONG timeout);
  // The patient with this id; none (S_OK) when no patient has it.
  [[nodiscard]] ComPtr<Unknown> LoadSinglePatient(const std::string& patientId);

 protected:
  bool Supports(const IID& iid) const override;

 private:
  LONG m_productKind = 0;
};

// The SDK's own version (the scenario's, 1.9 by default).
class Version : public Unknown {
 public:
  static constexpr const IID& kIid = IID_Version;
  explicit Version(std::shared_ptr<Server> server);

  LONG GetMajorVersion();
  LONG GetMinorVersion();

 protected:
  bool Supports(const IID& iid) const override;
};

// One patient. The object works on its own edit copy of the stored patient:
// puts change the copy, Save stores it, Reload takes the stored patient again.
class Patient : public Unknown {
 public:
  static constexpr const IID& kIid = IID_Patient;
  Patient(std::shared_ptr<Server> server, std::shared_ptr<PatientData> stored);

  std::string GetID();
  void PutID(const std::string& value);
  std::string GetLastName();
  void PutLastName(const std::string& value);
  std::string GetFirstName();
  void PutFirstName(const std::string& value);
  std::string GetMI();
  void PutMI(const std::string& value);
  std::string GetAddress1();
  void PutAddress1(const std::string& value);
  std::string GetAddress2();
  void PutAddress2(const std::string& value);
  std::string GetCity();
  void PutCity(const std::string& value);
  std::string GetState();
  void PutState(const std::string& value);
  std::string GetPostalCode();
  void PutPostalCode(const std::string& value);
  std::string GetPhone();
  void PutPhone(const std::string& value);
  std::string GetPhone2();
  void PutPhone2(const std::string& value);
  DATE GetDOB();
  void PutDOB(DATE value);
  std::string GetGender();
  void PutGender(const std::string& value);
  std::string GetAltID();
  void PutAltID(const std::string& value);
  std::string GetSSN();
  void PutSSN(const std::string& value);
  DATE GetDateCreated();
  LONG GetThumbnailCount();
  // A thumbnail by position (VT_I4 or VT_I2) or by id (VT_BSTR):
  // DISP_E_BADINDEX when there is none, DISP_E_TYPEMISMATCH for another type.
  [[nodiscard]] ComPtr<Unknown> LoadThumbnail(const VARIANT& which);
  // Stores the edit copy and answers the patient's scripted save result
  // (S_OK or S_FALSE); a scripted failure throws and stores nothing.
  HRESULT Save();
  std::string GetPrimaryThumbnailId();
  // Drops the edit copy's changes.
  void Reload();

 protected:
  bool Supports(const IID& iid) const override;

 private:
  std::shared_ptr<PatientData> m_stored;
  PatientData m_edit;
};

// A list of patients, empty until loaded.
class PatientList : public Unknown {
 public:
  static constexpr const IID& kIid = IID_PatientList;
  explicit PatientList(std::shared_ptr<Server> server);

  // Loads the stored patients. The first argument is VT_I2 or omitted; the
  // second and third, when VT_BSTR, keep only patients whose first and last
  // name begin with them (letter case ignored); the other three are omitted or
  // VT_BSTR. Any other type: DISP_E_TYPEMISMATCH.
  void Load(const VARIANT& flags, const VARIANT& firstName, const VARIANT& lastName, const VARIANT& fourth,
            const VARIANT& fifth, const VARIANT& sixth);
  LONG GetCount();
  // The patient at a position (VT_I4 or VT_I2, from 0) or with an id
  // (VT_BSTR): DISP_E_BADINDEX when there is none, DISP_E_TYPEMISMATCH for
  // another type.
  ComPtr<Unknown> GetItem(const VARIANT& which);

 protected:
  bool Supports(const IID& iid) const override;

 private:
  std::vector<std::shared_ptr<PatientData>> m_patients;
};

// The colour forms a bitmap member is asked for by its two flags: both
// omitted, full colour (the thumbnail's depth, 32 bits by default); VT_I2 -1
// and 0 (or omitted), palettised (8 bits, a fixed 256-colour table); VT_I2 -1
// and -1, greyscale (8 bits with a grey ramp). A first flag of 0 is full
// colour. Any other type: DISP_E_TYPEMISMATCH.
enum class ColourForm { FullColour, Palettised, Greyscale };

class Thumbnail : public Unknown {
 public:
  static constexpr const IID& kIid = IID_Thumbnail;
  Thumbnail(std::shared_ptr<Server> server, ThumbnailData data);

  std::string GetId();
  // A new bitmap in the colour form of the flags, which the caller owns and
  // deletes with DeleteObject; its pixels follow a fixed pattern. E_OUTOFMEMORY
  // when the bitmap cannot be made.
  HBITMAP GetBitmap(const VARIANT& first, const VARIANT& second);

 protected:
  bool Supports(const IID& iid) const override;

 private:
  ThumbnailData m_data;
};

// The full-size image of a thumbnail, found by the image id: a thumbnail's id
// without its first three characters.
class HighQualityImage : public Unknown {
 public:
  static constexpr const IID& kIid = IID_HighQualityImage;
  explicit HighQualityImage(std::shared_ptr<Server> server);

  void PutImageId(const std::string& imageId);
  // As Thumbnail::GetBitmap, at the image's size; DISP_E_BADINDEX when no
  // thumbnail of any patient has the image id put last.
  HBITMAP GetBitmap(const VARIANT& first, const VARIANT& second);

 protected:
  bool Supports(const IID& iid) const override;

 private:
  std::string m_imageId;
};

// The stand-in's state: the scenario, the stored patients, the journal and the
// objects alive.
class Server : public std::enable_shared_from_this<Server> {
 public:
  explicit Server(Scenario scenario);

  std::vector<JournalEntry> Journal() const;
  std::vector<std::string> JournalLines() const;
  void ClearJournal();
  // Also appends every journal line, with "\n", to this file (through the file layer).
  void SetJournalFile(std::string path);

  // Objects alive now, by class name (classes with none left out), and of one class.
  std::map<std::string, int> LiveObjects() const;
  int LiveObjects(const std::string& className) const;

  // The stored patients as they are now (saves included), in order.
  std::vector<PatientData> Patients() const;
  const Scenario& GetScenario() const { return m_scenario; }

 private:
  friend class Unknown;
  friend class Application;
  friend class Version;
  friend class Patient;
  friend class PatientList;
  friend class Thumbnail;
  friend class HighQualityImage;
  friend HRESULT CoCreateInstance(const CLSID&, DWORD, ComPtr<Unknown>*);
  friend HRESULT OleRun(Unknown*);

  // Journals a call; the failure scripted for it, if any.
  const InjectedFailure* Record(JournalEntry entry);
  // How the Nth call of member returns its object.
  ReturnForm ReturnFor(const std::string& member);
  [[nodiscard]] std::shared_ptr<PatientData> FindPatient(const std::string& id) const;

  mutable std::mutex m_mutex;
  Scenario m_scenario;
  std::vector<std::shared_ptr<PatientData>> m_patients;
  std::vector<int> m_failureCounts;
  std::vector<int> m_returnCounts;
  std::map<std::string, int> m_live;
  std::vector<JournalEntry> m_journal;
  std::string m_journalPath;
  LONG m_nextPatientId;
};

}  // namespace ImagingSdk
