// The host stand-in's "app" verb: its table of Word, imaging and patient operations, and running one of them.
#include "standins/host/hostapp.h"

#include <zlib.h>

#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"
#include "platform/filedialog/filedialog.h"

namespace {

using App = HostCommand::App;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Both helpers set repeatable to false, so a repeatable entry such as Merge's tempFile is written
// out in full in the table. A Required entry that is absent makes CheckAppParameters report it as
// needed.
constexpr AppParameter Required(const char* name, AppValue value = AppValue::Text) {
  return {name, value, true, false};
}
// An Optional entry may be left out. Its handler then reads empty text, FALSE or zero from
// Arguments.
constexpr AppParameter Optional(const char* name, AppValue value = AppValue::Text) {
  return {name, value, false, false};
}

// IsNumber accepts only decimal text that strtoll reads to the very end and that fits in 32 signed
// bits. "42" and "-7" pass. "12abc" fails because end stops at 'a'. "3000000000" parses but is
// above INT32_MAX, so it fails.
bool IsNumber(const std::string& text) {
  // Empty text needs its own rejection. With it, strtoll reads nothing and leaves end on the
  // terminator, so the test below would accept it.
  if (text.empty())
    return false;
  // errno is cleared first because strtoll only sets it, to ERANGE on overflow. A value left over
  // from an earlier call would otherwise reject good text.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

// IsReal has the same shape, using strtod. "1.5", "-2e3" and "44927.5" pass. Text outside double's
// range sets ERANGE and fails, and empty text is rejected early for the same reason as in
// IsNumber.
bool IsReal(const std::string& text) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0';
}

// Bool and Target are exact, case-sensitive matches, so "True" or "mtemail" fail. The final return
// false is reached only for a value outside the listed enumerators.
bool Fits(AppValue kind, const std::string& text) {
  switch (kind) {
    case AppValue::Text:
      return true;
    case AppValue::Bool:
      return text == "true" || text == "false";
    case AppValue::Number:
      return IsNumber(text);
    case AppValue::Real:
      return IsReal(text);
    case AppValue::Target:
      return text == "mtNewDocument" || text == "mtEMail";
  }
  return false;
}

// KindText gives the phrase that CheckAppParameters puts after "must be", one for each kind that
// Fits checks.
const char* KindText(AppValue kind) {
  switch (kind) {
    case AppValue::Text:
      return "a text";
    case AppValue::Bool:
      return "true or false";
    case AppValue::Number:
      return "a 32-bit integer";
    case AppValue::Real:
      return "a number";
    case AppValue::Target:
      return "mtNewDocument or mtEMail";
  }
  return "";
}

// The parameters of a checked command, by name.
class Arguments {
 public:
  // Values are grouped by name in the order given, so a repeated name keeps every value and All
  // returns them in command order.
  explicit Arguments(const Pairs& pairs) {
    for (const auto& [name, value] : pairs)
      values[name].push_back(value);
  }
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  // Text gives the first value, or empty text when the name is absent. A handler that must tell
  // "not given" from "" asks Has first.
  std::string Text(const std::string& name) const {
    const auto found = values.find(name);
    return found != values.end() ? found->second.front() : std::string();
  }
  std::vector<std::string> All(const std::string& name) const {
    const auto found = values.find(name);
    return found != values.end() ? found->second : std::vector<std::string>();
  }
  // Only the exact text "true" gives TRUE; an absent name gives FALSE. This is how useLegacy
  // defaults to false.
  BOOL Bool(const std::string& name) const { return Text(name) == "true" ? TRUE : FALSE; }
  // The cast from long long loses nothing for text that CheckAppParameters kept to 32 bits. An
  // absent name reads as 0, which is Merge's flags when none are given.
  LONG Number(const std::string& name) const {
    return Has(name) ? static_cast<LONG>(std::strtoll(Text(name).c_str(), nullptr, 10)) : 0;
  }
  // An absent name reads as 0.0.
  double Real(const std::string& name) const { return Has(name) ? std::strtod(Text(name).c_str(), nullptr) : 0; }

 private:
  // Each name maps to every value it was given, in order; only repeatable names ever hold more
  // than one value.
  std::map<std::string, std::vector<std::string>> values;
};

}  // namespace

// A Word operation runs on word, an imaging one on imaging, a patient
// operation on imaging and patient; the others are null.
struct AppCall {
  // command and args are references, so an AppCall must not outlive what it refers to.
  // RunAppCommand keeps both on its stack for the whole of Run.
  const HostCommand& command;
  const Arguments& args;
  // These are raw pointers into shared pointers that Run holds while operation.run executes. A
  // handler must not keep them after it returns.
  CGenericWordProcessorApp* word = nullptr;
  IZqCanfieldLinkApp* imaging = nullptr;
  IZqCanfieldLinkPatient* patient = nullptr;
};

namespace {

using AppHandler = decltype(AppOperation::run);

// The patient's text fields, in the record's order: the name its operations
// and SetFromRecord's parameters take, its getter and setter, and the
// record's member.
struct TextField {
  const char* name;
  // get and set are member-function pointers called as (patient.*field.get)(), and member is a
  // data-member pointer into CCanfieldPatient. With these, one row drives reading, writing and
  // building the record for a field.
  std::string (IZqCanfieldLinkPatient::*get)();
  void (IZqCanfieldLinkPatient::*set)(std::string);
  std::string CCanfieldPatient::*member;
};
using Patient = IZqCanfieldLinkPatient;
// The row order sets the order of the generated GetX and SetX operations and of SetFromRecord's
// parameters. BuildOperations' lambdas capture rows by reference, and the rows last for the whole
// program because the array is at namespace scope.
const TextField kTextFields[] = {
    {"ID", &Patient::GetID, &Patient::SetID, &CCanfieldPatient::ID},
    {"LastName", &Patient::GetLastName, &Patient::SetLastName, &CCanfieldPatient::LastName},
    {"FirstName", &Patient::GetFirstName, &Patient::SetFirstName, &CCanfieldPatient::FirstName},
    {"MI", &Patient::GetMI, &Patient::SetMI, &CCanfieldPatient::MI},
    {"Address1", &Patient::GetAddress1, &Patient::SetAddress1, &CCanfieldPatient::Address1},
    {"Address2", &Patient::GetAddress2, &Patient::SetAddress2, &CCanfieldPatient::Address2},
    {"City", &Patient::GetCity, &Patient::SetCity, &CCanfieldPatient::City},
    {"State", &Patient::GetState, &Patient::SetState, &CCanfieldPatient::State},
    {"PostalCode", &Patient::GetPostalCode, &Patient::SetPostalCode, &CCanfieldPatient::PostalCode},
    {"Phone", &Patient::GetPhone, &Patient::SetPhone, &CCanfieldPatient::Phone},
    {"Phone2", &Patient::GetPhone2, &Patient::SetPhone2, &CCanfieldPatient::Phone2},
    {"Gender", &Patient::GetGender, &Patient::SetGender, &CCanfieldPatient::Gender},
    {"AltID", &Patient::GetAltID, &Patient::SetAltID, &CCanfieldPatient::AltID},
    {"SSN", &Patient::GetSSN, &Patient::SetSSN, &CCanfieldPatient::SSN},
};

// The user at the host's save-file dialog: confirms the path given with
// --save-as, or cancels without one.
class AnsweringSaveFileDialog : public ZqFileDialog::ISaveFileDialog {
 public:
  // answer is empty when --save-as was not given.
  explicit AnsweringSaveFileDialog(std::optional<std::string> answer) : answer(std::move(answer)) {}
  // The request is ignored. With an answer, Show writes it to chosenPath and returns true, as a
  // confirmed choice. Without one it returns false and leaves chosenPath untouched, as a cancel.
  bool Show(const ZqFileDialog::SaveFileDialogRequest&, std::string& chosenPath) override {
    if (!answer)
      return false;
    chosenPath = *answer;
    return true;
  }

 private:
  std::optional<std::string> answer;
};

// Each boolean result prints as one line, "true" or "false".
std::string BoolLine(bool value) { return value ? "true\n" : "false\n"; }

// A bitmap the caller owns, deleted when the scope ends.
struct OwnedBitmap {
  // The destructor frees the handle once. Copying is deleted so that two copies can never both
  // call DeleteObject on the same handle.
  explicit OwnedBitmap(HBITMAP handle) : handle(handle) {}
  ~OwnedBitmap() {
    if (handle != nullptr)
      DeleteObject(handle);
  }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  HBITMAP handle;
};

// BitmapLine takes ownership: the handle is deleted when this function returns, after BitmapForm
// has read it. Callers pass only bitmaps they own and must not use the handle afterwards. A null
// handle prints "bitmap=none" and nothing is deleted.
std::string BitmapLine(HBITMAP bitmap) {
  const OwnedBitmap owned(bitmap);
  return "bitmap=" + BitmapForm(bitmap) + "\n";
}

// The patient's fields read through its getters, one "Field=value" line each.
std::string PatientRecordLines(IZqCanfieldLinkPatient& patient) {
  // A fresh record is filled through the table's getters, then the three non-text members by hand.
  // The printed lines therefore show the values the patient reports now, including those a Set
  // operation just changed.
  CCanfieldPatient record;
  for (const TextField& field : kTextFields)
    record.*field.member = (patient.*field.get)();
  record.DOB = patient.GetDOB();
  record.DateCreated = patient.GetDateCreated();
  record.ThumbnailCount = patient.GetThumbnailCount();
  return FormatPatientRecord(record);
}

std::string PatientOrEmpty(const boost::shared_ptr<IZqCanfieldLinkPatient>& patient) {
  // A null patient prints the single line "empty".
  return patient ? PatientRecordLines(*patient) : "empty\n";
}

// The database the image operations read the caching switch from: the
// thread's connection on it, with ConfigRT made when it is missing.
void OpenDatabase(const HostCommand& command) {
  // A --database value wins over the default connection string. An empty result throws before any
  // connection is attempted.
  const std::string text = command.database ? *command.database : DefaultSharedPropConnectionString();
  if (text.empty())
    ZQ_THROW("%s", "zq-host: no database: the default shared-property database cannot be made");
  // The thread's global connection is reconfigured in place, so later ZqAdo use on this thread
  // reaches this database.
  CZqAdoThreadConnection& connection = ZqAdo::GetGlobalConnection();
  connection.SetConnectionString(text.c_str());
  const AdoConnectionPtr opened = connection.GetConnection();
  if (!opened)
    // Not the connection text itself: it may hold a password.
    ZQ_THROW("%s", "zq-host: cannot open the database");
  EnsureConfigRTTable(opened);
}

// Word operations.

void CreateTemplate(const AppCall& c) {
  // The dialog is installed before the call, so any save-file dialog that CreateTemplate raises is
  // answered with --save-as, or cancelled when that option is absent.
  ZqFileDialog::SetSaveFileDialog(std::make_shared<AnsweringSaveFileDialog>(c.command.saveAs));
  const Arguments& a = c.args;
  // An absent savePath or initialFolder is passed as null rather than as empty text, so
  // CreateTemplate can tell "not given" from "".
  const std::string savePath = a.Text("savePath");
  const std::string initialFolder = a.Text("initialFolder");
  c.word->CreateTemplate(a.Text("baseTemplatePath"), a.Text("blankMergeInfoPath"), a.Bool("showWord"),
                         a.Has("savePath") ? savePath.c_str() : nullptr,
                         a.Has("initialFolder") ? initialFolder.c_str() : nullptr);
}

// Failure prints "false" alone. Success prints "true", then the document text, then a newline, so
// the text starts on the line after the status.
std::string GetAllDocumentText(const AppCall& c) {
  std::string text;
  if (!c.word->GetAllDocumentText(c.args.Text("documentPath"), text))
    return "false\n";
  return "true\n" + text + "\n";
}

std::string Merge(const AppCall& c) {
  const Arguments& a = c.args;
  // target defaults to mtNewDocument when absent. A given target has already been limited to
  // mtNewDocument or mtEMail by CheckAppParameters.
  const MergeTarget target = a.Has("target") ? MergeTargetFromText(a.Text("target")) : mtNewDocument;
  // Every repeated tempFile is passed in order, possibly none, and flags is 0 when absent.
  return BoolLine(c.word->Merge(a.Text("templatePath"), a.Text("mergeInfoPath"), a.All("tempFile"), a.Text("savePath"),
                                target, a.Number("flags"), a.Text("emailSubject"), MergeProgressCallback()));
}

// Imaging operations.

std::string GetPatientList(const AppCall& c) {
  // If either name is given, the filtered list is used and the missing name is passed as empty
  // text. With id, only that patient is printed, or "empty". Otherwise every patient is printed,
  // with one extra newline between records.
  const Arguments& a = c.args;
  const boost::shared_ptr<IZqCanfieldLinkPatientList> list =
      a.Has("lastName") || a.Has("firstName")
          ? c.imaging->GetPatientList(a.Text("lastName").c_str(), a.Text("firstName").c_str())
          : c.imaging->GetPatientList();
  // A null list prints "empty", while a list with zero patients prints nothing at all.
  if (!list)
    return "empty\n";
  if (a.Has("id"))
    return PatientOrEmpty(list->GetPatient(a.Text("id").c_str()));
  std::string text;
  const LONG count = list->GetCount();
  for (LONG i = 0; i < count; ++i)
    text += (i > 0 ? "\n" : "") + PatientOrEmpty(list->GetPatientAt(i));
  return text;
}

std::string IsLinkCompatible(const AppCall& c) {
  // The outputs start as "" and 0, so any the call leaves untouched print as those values.
  std::string message;
  LONG major = 0;
  LONG minor = 0;
  const BOOL compatible = c.imaging->IsLinkCompatible(message, major, minor);
  return FormatString("Message=%s\nMajorVersion=%d\nMinorVersion=%d\nIsCompatible=%s\n", message.c_str(), major, minor,
                      compatible ? "true" : "false");
}

// Which image GetPatientImage's flow fetches.
enum class WhichImage {
  ByIndex,  // the thumbnail at "index", cached under the caller's "imageID"
  Primary,  // the patient's primary thumbnail
};

// The image operations: with the thumbnail cache's folder and the database
// that says whether caching is on, the image from the cache or the channel.
std::string PatientImage(const AppCall& c, WhichImage which) {
  // --cache is checked before OpenDatabase, so a missing folder fails without touching the
  // database. The returned bitmap is treated as owned: BitmapLine deletes it after printing.
  const HostCommand& command = c.command;
  if (command.cacheFolder.empty())
    ZQ_THROW("zq-host: %s needs --cache FOLDER", command.operation.c_str());
  OpenDatabase(command);
  const Arguments& a = c.args;
  return BitmapLine(which == WhichImage::Primary
                        ? c.imaging->GetPrimaryPatientImage(a.Text("mirrorID"), a.Bool("useLegacy"),
                                                            a.Number("quality"), command.cacheFolder)
                        : c.imaging->GetPatientImage(a.Text("mirrorID"), a.Bool("useLegacy"), a.Number("index"),
                                                     a.Number("quality"), a.Text("imageID"), command.cacheFolder));
}

// Patient operations.

std::string LoadThumbnails(const AppCall& c) {
  // One thumbnail ID per line; no thumbnails print empty text.
  std::string text;
  for (const std::string& id : c.patient->LoadThumbnails())
    text += id + "\n";
  return text;
}

std::string LoadAllImages(const AppCall& c) {
  // Records are separated by one extra newline. Each bitmap goes only to BitmapForm, not
  // BitmapLine, so nothing here deletes it.
  const std::vector<CCanfieldPatientImage> images = c.patient->LoadAllImages();
  std::string text;
  for (size_t i = 0; i < images.size(); ++i) {
    text += FormatString("%spatientID=%s\nthumbnailID=%s\nquality=%d\nbitmap=%s\n", i > 0 ? "\n" : "",
                         images[i].patientID.c_str(), images[i].thumbnailID.c_str(), images[i].quality,
                         BitmapForm(images[i].GetBitmap()).c_str());
  }
  return text;
}

// The fields not given are the patient's own.
std::string SetFromRecord(const AppCall& c) {
  // Only the text fields and DOB are filled; the record's other members keep their defaults. After
  // SetFromRecord, the record printed is read back through the getters.
  const Arguments& a = c.args;
  IZqCanfieldLinkPatient& patient = *c.patient;
  CCanfieldPatient record;
  for (const TextField& field : kTextFields)
    record.*field.member = a.Has(field.name) ? a.Text(field.name) : (patient.*field.get)();
  record.DOB = a.Has("DOB") ? a.Real("DOB") : patient.GetDOB();
  patient.SetFromRecord(record);
  return PatientRecordLines(patient);
}

// An operation without a result prints "done" once its action returned.
template <typename Action>
AppHandler Done(Action action) {
  // The action is copied into the lambda, and any result it returns is discarded. "done" is
  // printed only when the action returns rather than throws.
  return [action](const AppCall& c) -> std::string {
    action(c);
    return "done\n";
  };
}

// A Word operation is never on a patient, and needsCache keeps its default of false.
AppOperation WordOperation(const char* name, std::vector<AppParameter> parameters, AppHandler run) {
  return {App::Word, name, false, std::move(parameters), std::move(run)};
}

AppOperation ImagingOperation(const char* name, std::vector<AppParameter> parameters, AppHandler run) {
  return {App::Imaging, name, false, std::move(parameters), std::move(run)};
}

// The image operations read their image through the thumbnail cache.
AppOperation ImageOperation(const char* name, std::vector<AppParameter> parameters, AppHandler run) {
  // needsCache marks a line without --cache as malformed before running. PatientImage checks the
  // folder again when it runs.
  AppOperation operation = ImagingOperation(name, std::move(parameters), std::move(run));
  operation.needsCache = true;
  return operation;
}

// Every patient operation names its patient first.
AppOperation PatientOperation(const std::string& name, std::vector<AppParameter> parameters, AppHandler run) {
  // patient and useLegacy are put first in every patient operation's table, so SetDOB's table
  // becomes patient, useLegacy, value. Run reads both before the handler runs.
  parameters.insert(parameters.begin(), {Required("patient"), Optional("useLegacy", AppValue::Bool)});
  return {App::Imaging, name, true, std::move(parameters), std::move(run)};
}

std::vector<AppOperation> BuildOperations() {
  // Word operations come first, then imaging and patient operations, then the ones generated from
  // kTextFields. This is the order in which AppOperations lists them.
  std::vector<AppOperation> operations = {
      WordOperation("EnsureAccess", {}, Done([](const AppCall& c) { c.word->EnsureAccess(); })),
      WordOperation("OpenDocument", {Required("filePath")},
                    [](const AppCall& c) { return BoolLine(c.word->OpenDocument(c.args.Text("filePath"))); }),
      WordOperation("OpenTemplate", {Required("templatePath"), Required("mergeInfoPath")},
                    [](const AppCall& c) {
                      return BoolLine(c.word->OpenTemplate(c.args.Text("templatePath"), c.args.Text("mergeInfoPath")));
                    }),
      WordOperation("CreateTemplate",
                    {Optional("baseTemplatePath"), Optional("blankMergeInfoPath"), Optional("showWord", AppValue::Bool),
                     Optional("savePath"), Optional("initialFolder")},
                    Done(CreateTemplate)),
      WordOperation("GetAllDocumentText", {Required("documentPath")}, GetAllDocumentText),
      WordOperation("Merge",
                    {Required("templatePath"),
                     Required("mergeInfoPath"),
                     {"tempFile", AppValue::Text, false, true},
                     Required("savePath"),
                     Optional("target", AppValue::Target),
                     Optional("flags", AppValue::Number),
                     Optional("emailSubject")},
                    Merge),
      WordOperation("CreateNewDocument", {Required("savePath"), Optional("defaultText")},
                    [](const AppCall& c) {
                      return BoolLine(c.word->CreateNewDocument(c.args.Text("savePath"), c.args.Text("defaultText")));
                    }),
      WordOperation("PrintFile", {Required("filePath")},
                    [](const AppCall& c) { return BoolLine(c.word->PrintFile(c.args.Text("filePath"))); }),

      ImagingOperation("GetPatientList", {Optional("lastName"), Optional("firstName"), Optional("id")}, GetPatientList),
      ImagingOperation("OpenMirror", {Required("show", AppValue::Bool)},
                       Done([](const AppCall& c) { c.imaging->OpenMirror(c.args.Bool("show")); })),
      ImagingOperation("ShowMirror", {Required("show", AppValue::Bool)},
                       Done([](const AppCall& c) { c.imaging->ShowMirror(c.args.Bool("show")); })),
      ImagingOperation("CreatePatient", {Optional("firstName"), Optional("middleName"), Optional("lastName")},
                       [](const AppCall& c) {
                         // Absent names are passed as empty strings.
                         return PatientOrEmpty(c.imaging->CreatePatient(c.args.Text("firstName").c_str(),
                                                                        c.args.Text("middleName").c_str(),
                                                                        c.args.Text("lastName").c_str()));
                       }),
      ImagingOperation(
          "OpenChart", {Required("mirrorID")},
          [](const AppCall& c) { return std::to_string(c.imaging->OpenChart(c.args.Text("mirrorID"))) + "\n"; }),
      ImagingOperation("CloseMirror", {Required("alwaysClose", AppValue::Bool)},
                       Done([](const AppCall& c) { c.imaging->CloseMirror(c.args.Bool("alwaysClose")); })),
      ImagingOperation(
          "Initialize", {Required("wendmarkVersion")},
          [](const AppCall& c) { return BoolLine(c.imaging->Initialize(c.args.Text("wendmarkVersion").c_str())); }),
      ImagingOperation("GetPatient", {Required("mirrorID"), Optional("useLegacy", AppValue::Bool)},
                       [](const AppCall& c) {
                         // useLegacy is false unless given.
                         return PatientOrEmpty(
                             c.imaging->GetPatient(c.args.Text("mirrorID"), c.args.Bool("useLegacy")));
                       }),
      ImagingOperation("GetIsLegacy", {}, [](const AppCall& c) { return BoolLine(c.imaging->GetIsLegacy()); }),
      ImagingOperation("IsLinkCompatible", {}, IsLinkCompatible),
      ImageOperation("GetPatientImage",
                     {Required("mirrorID"), Optional("useLegacy", AppValue::Bool), Required("index", AppValue::Number),
                      Required("quality", AppValue::Number), Required("imageID")},
                     [](const AppCall& c) { return PatientImage(c, WhichImage::ByIndex); }),
      ImageOperation(
          "GetPrimaryPatientImage",
          {Required("mirrorID"), Optional("useLegacy", AppValue::Bool), Required("quality", AppValue::Number)},
          [](const AppCall& c) { return PatientImage(c, WhichImage::Primary); }),

      PatientOperation("Save", {}, [](const AppCall& c) { return std::to_string(c.patient->Save()) + "\n"; }),
      PatientOperation("Load", {},
                       [](const AppCall& c) {
                         // The record is printed after Load, through the getters, so it shows what
                         // was loaded.
                         c.patient->Load();
                         return PatientRecordLines(*c.patient);
                       }),
      PatientOperation("LoadThumbnails", {}, LoadThumbnails),
      PatientOperation("LoadAllImages", {}, LoadAllImages),
      PatientOperation(
          "LoadPrimaryThumbnail", {Required("quality", AppValue::Number)},
          [](const AppCall& c) { return BitmapLine(c.patient->LoadPrimaryThumbnail(c.args.Number("quality"))); }),
      PatientOperation("LoadThumbnail", {Required("index", AppValue::Number), Required("quality", AppValue::Number)},
                       [](const AppCall& c) {
                         return BitmapLine(c.patient->LoadThumbnail(c.args.Number("index"), c.args.Number("quality")));
                       }),
      PatientOperation("HasData", {}, [](const AppCall& c) { return BoolLine(c.patient->HasData()); }),
  };
  // recordFields collects one optional parameter per text field, then DOB. It becomes
  // SetFromRecord's table, which PatientOperation then prefixes with patient and useLegacy.
  std::vector<AppParameter> recordFields;
  for (const TextField& field : kTextFields) {
    // Each table row gives a GetX operation, such as GetCity, that prints the getter's value. It
    // also gives a SetX operation, such as SetCity, that calls the setter and then prints the
    // whole record.
    operations.push_back(PatientOperation(std::string("Get") + field.name, {},
                                          [&field](const AppCall& c) { return (c.patient->*field.get)() + "\n"; }));
    operations.push_back(
        PatientOperation(std::string("Set") + field.name, {Required("value")}, [&field](const AppCall& c) {
          (c.patient->*field.set)(c.args.Text("value"));
          return PatientRecordLines(*c.patient);
        }));
    recordFields.push_back(Optional(field.name));
  }
  recordFields.push_back(Optional("DOB", AppValue::Real));
  operations.push_back(
      PatientOperation("GetDOB", {}, [](const AppCall& c) { return FormatString("%f\n", c.patient->GetDOB()); }));
  operations.push_back(PatientOperation("SetDOB", {Required("value", AppValue::Real)}, [](const AppCall& c) {
    c.patient->SetDOB(c.args.Real("value"));
    return PatientRecordLines(*c.patient);
  }));
  operations.push_back(PatientOperation(
      "GetDateCreated", {}, [](const AppCall& c) { return FormatString("%f\n", c.patient->GetDateCreated()); }));
  operations.push_back(PatientOperation(
      "GetThumbnailCount", {}, [](const AppCall& c) { return FormatString("%d\n", c.patient->GetThumbnailCount()); }));
  // SetFromRecord comes last and takes the collected table by move.
  operations.push_back(PatientOperation("SetFromRecord", std::move(recordFields), SetFromRecord));
  return operations;
}

// The application of the operation's manager over the installed channel,
// and for a patient operation the patient GetPatient gives; then the
// operation on them.
std::string Run(const AppOperation& operation, AppCall& call) {
  // The Word application is asked for with wptVTSCMSWord. app stays in scope while run executes,
  // since call.word points into it.
  if (operation.app == App::Word) {
    CGenericWordProcessorManager manager(wptVTSCMSWord);
    const std::shared_ptr<CGenericWordProcessorApp> app = manager.GetAppInstance();
    if (!app)
      ZQ_THROW("%s", "zq-host: the Word manager gave no application over the channel");
    call.word = app.get();
    return operation.run(call);
  }
  // The imaging application is asked for with cltTsAddin and the performance logger. app holds it
  // alive for as long as call.imaging and the patient are used.
  CGenericCanfieldManager manager(cltTsAddin, GetCanfieldPerformanceLogger());
  const boost::shared_ptr<IZqCanfieldLinkApp> app = manager.GetCanfieldAppInstance();
  if (!app)
    ZQ_THROW("%s", "zq-host: the imaging manager gave no application over the channel");
  call.imaging = app.get();
  if (!operation.onPatient)
    return operation.run(call);
  // The patient ID comes from "patient", and useLegacy is false unless given. A null patient
  // throws with the ID in the message.
  const std::string id = call.args.Text("patient");
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = app->GetPatient(id, call.args.Bool("useLegacy"));
  if (!patient)
    ZQ_THROW("zq-host: GetPatient gave no patient %s", id.c_str());
  call.patient = patient.get();
  return operation.run(call);
}

}  // namespace

// The table is built once, on the first call, as a function-local static. The same vector is
// returned each time, so pointers from FindAppOperation stay valid.
const std::vector<AppOperation>& AppOperations() {
  static const std::vector<AppOperation> operations = BuildOperations();
  return operations;
}

// This is a linear search, and the first entry matching both app and name wins.
const AppOperation* FindAppOperation(HostCommand::App app, const std::string& name) {
  for (const AppOperation& operation : AppOperations()) {
    if (operation.app == app && operation.name == name)
      return &operation;
  }
  return nullptr;
}

// The pairs are walked in order, and the first problem is returned: an unknown name, a second use
// of a non-repeatable name, or a value of the wrong kind. Missing required names are checked only
// after that. For OpenMirror with show=yes, the result is "\"show\" must be true or false, not
// \"yes\"".
std::string CheckAppParameters(const AppOperation& operation, const Pairs& parameters) {
  std::map<std::string, int> seen;
  for (const auto& [name, value] : parameters) {
    const AppParameter* parameter = nullptr;
    for (const AppParameter& p : operation.parameters) {
      if (name == p.name)
        parameter = &p;
    }
    if (parameter == nullptr)
      return operation.name + " takes no parameter \"" + name + "\"";
    // The count is raised before the repeatable test, so every copy is counted and the later check
    // of required names sees any name given at least once.
    if (++seen[name] > 1 && !parameter->repeatable)
      return "\"" + name + "\" is given twice";
    if (!Fits(parameter->value, value))
      return "\"" + name + "\" must be " + KindText(parameter->value) + ", not \"" + value + "\"";
  }
  for (const AppParameter& p : operation.parameters) {
    if (p.required && seen.count(p.name) == 0)
      return operation.name + " needs \"" + p.name + "\"";
  }
  return std::string();
}

// A null handle prints "none", and a handle that GetObject cannot read as a bitmap prints
// "unreadable". The size, depth and CRC-32 of the packed bytes make two equal bitmaps print alike.
std::string BitmapForm(HBITMAP bitmap) {
  if (bitmap == nullptr)
    return "none";
  BITMAP info{};
  if (GetObject(bitmap, sizeof info, &info) == 0)
    return "unreadable";
  BYTE* buffer = nullptr;
  const DWORD length = PackBitmap(nullptr, bitmap, &buffer);
  // The buffer that PackBitmap hands back through &buffer is freed with delete[] when owned goes
  // out of scope.
  const std::unique_ptr<BYTE[]> owned(buffer);
  // crc32(0L, Z_NULL, 0) gives zlib's starting value, which is then run over length bytes.
  const uLong digest = crc32(crc32(0L, Z_NULL, 0), buffer, length);
  return FormatString("%dx%d, %d bits, crc32 %08lx", info.bmWidth, info.bmHeight, info.bmBitsPixel,
                      static_cast<unsigned long>(digest));
}

// An unknown operation throws. Parameters are not checked here; Arguments reads whatever text is
// given.
std::string RunAppCommand(const HostCommand& command) {
  const AppOperation* operation = FindAppOperation(command.app, command.operation);
  if (operation == nullptr)
    ZQ_THROW("zq-host: no operation %s", command.operation.c_str());
  // arguments and call live on this stack frame for the whole of Run, which AppCall's references
  // and pointers require.
  const Arguments arguments(command.parameters);
  AppCall call{command, arguments};
  return Run(*operation, call);
}
