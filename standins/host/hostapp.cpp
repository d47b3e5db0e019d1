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

constexpr AppParameter Required(const char* name, AppValue value = AppValue::Text) {
  return {name, value, true, false};
}
constexpr AppParameter Optional(const char* name, AppValue value = AppValue::Text) {
  return {name, value, false, false};
}

// The patient's text fields, in the record's order, with their getters and setters.
struct TextField {
  const char* name;
  std::string (IZqCanfieldLinkPatient::*get)();
  void (IZqCanfieldLinkPatient::*set)(std::string);
};
const TextField kTextFields[] = {
    {"ID", &IZqCanfieldLinkPatient::GetID, &IZqCanfieldLinkPatient::SetID},
    {"LastName", &IZqCanfieldLinkPatient::GetLastName, &IZqCanfieldLinkPatient::SetLastName},
    {"FirstName", &IZqCanfieldLinkPatient::GetFirstName, &IZqCanfieldLinkPatient::SetFirstName},
    {"MI", &IZqCanfieldLinkPatient::GetMI, &IZqCanfieldLinkPatient::SetMI},
    {"Address1", &IZqCanfieldLinkPatient::GetAddress1, &IZqCanfieldLinkPatient::SetAddress1},
    {"Address2", &IZqCanfieldLinkPatient::GetAddress2, &IZqCanfieldLinkPatient::SetAddress2},
    {"City", &IZqCanfieldLinkPatient::GetCity, &IZqCanfieldLinkPatient::SetCity},
    {"State", &IZqCanfieldLinkPatient::GetState, &IZqCanfieldLinkPatient::SetState},
    {"PostalCode", &IZqCanfieldLinkPatient::GetPostalCode, &IZqCanfieldLinkPatient::SetPostalCode},
    {"Phone", &IZqCanfieldLinkPatient::GetPhone, &IZqCanfieldLinkPatient::SetPhone},
    {"Phone2", &IZqCanfieldLinkPatient::GetPhone2, &IZqCanfieldLinkPatient::SetPhone2},
    {"Gender", &IZqCanfieldLinkPatient::GetGender, &IZqCanfieldLinkPatient::SetGender},
    {"AltID", &IZqCanfieldLinkPatient::GetAltID, &IZqCanfieldLinkPatient::SetAltID},
    {"SSN", &IZqCanfieldLinkPatient::GetSSN, &IZqCanfieldLinkPatient::SetSSN},
};

std::vector<AppOperation> BuildOperations() {
  std::vector<AppOperation> operations = {
      {App::Word, "EnsureAccess", false, {}},
      {App::Word, "OpenDocument", false, {Required("filePath")}},
      {App::Word, "OpenTemplate", false, {Required("templatePath"), Required("mergeInfoPath")}},
      {App::Word,
       "CreateTemplate",
       false,
       {Optional("baseTemplatePath"), Optional("blankMergeInfoPath"), Optional("showWord", AppValue::Bool),
        Optional("savePath"), Optional("initialFolder")}},
      {App::Word, "GetAllDocumentText", false, {Required("documentPath")}},
      {App::Word,
       "Merge",
       false,
       {Required("templatePath"),
        Required("mergeInfoPath"),
        {"tempFile", AppValue::Text, false, true},
        Required("savePath"),
        Optional("target", AppValue::Target),
        Optional("flags", AppValue::Number),
        Optional("emailSubject")}},
      {App::Word, "CreateNewDocument", false, {Required("savePath"), Optional("defaultText")}},
      {App::Word, "PrintFile", false, {Required("filePath")}},

      {App::Imaging, "GetPatientList", false, {Optional("lastName"), Optional("firstName"), Optional("id")}},
      {App::Imaging, "OpenMirror", false, {Required("show", AppValue::Bool)}},
      {App::Imaging, "ShowMirror", false, {Required("show", AppValue::Bool)}},
      {App::Imaging, "CreatePatient", false, {Optional("firstName"), Optional("middleName"), Optional("lastName")}},
      {App::Imaging, "OpenChart", false, {Required("mirrorID")}},
      {App::Imaging, "CloseMirror", false, {Required("alwaysClose", AppValue::Bool)}},
      {App::Imaging, "Initialize", false, {Required("wendmarkVersion")}},
      {App::Imaging, "GetPatient", false, {Required("mirrorID"), Optional("useLegacy", AppValue::Bool)}},
      {App::Imaging, "GetIsLegacy", false, {}},
      {App::Imaging, "IsLinkCompatible", false, {}},
      {App::Imaging,
       "GetPatientImage",
       false,
       {Required("mirrorID"), Optional("useLegacy", AppValue::Bool), Required("index", AppValue::Number),
        Required("quality", AppValue::Number), Required("imageID")}},
      {App::Imaging,
       "GetPrimaryPatientImage",
       false,
       {Required("mirrorID"), Optional("useLegacy", AppValue::Bool), Required("quality", AppValue::Number)}},

      {App::Imaging, "Save", true, {}},
      {App::Imaging, "Load", true, {}},
      {App::Imaging, "LoadThumbnails", true, {}},
      {App::Imaging, "LoadAllImages", true, {}},
      {App::Imaging, "LoadPrimaryThumbnail", true, {Required("quality", AppValue::Number)}},
      {App::Imaging,
       "LoadThumbnail",
       true,
       {Required("index", AppValue::Number), Required("quality", AppValue::Number)}},
      {App::Imaging, "HasData", true, {}},
  };
  AppOperation fromRecord{App::Imaging, "SetFromRecord", true, {}};
  for (const TextField& field : kTextFields) {
    operations.push_back({App::Imaging, std::string("Get") + field.name, true, {}});
    operations.push_back({App::Imaging, std::string("Set") + field.name, true, {Required("value")}});
    fromRecord.parameters.push_back(Optional(field.name));
  }
  fromRecord.parameters.push_back(Optional("DOB", AppValue::Real));
  operations.push_back({App::Imaging, "GetDOB", true, {}});
  operations.push_back({App::Imaging, "SetDOB", true, {Required("value", AppValue::Real)}});
  operations.push_back({App::Imaging, "GetDateCreated", true, {}});
  operations.push_back({App::Imaging, "GetThumbnailCount", true, {}});
  operations.push_back(std::move(fromRecord));
  // Every patient operation names its patient.
  for (AppOperation& operation : operations) {
    if (operation.onPatient) {
      operation.parameters.insert(operation.parameters.begin(),
                                  {Required("patient"), Optional("useLegacy", AppValue::Bool)});
    }
  }
  return operations;
}

bool IsNumber(const std::string& text) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

bool IsReal(const std::string& text) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0';
}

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
  explicit Arguments(const Pairs& pairs) {
    for (const auto& [name, value] : pairs)
      values[name].push_back(value);
  }
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Text(const std::string& name) const {
    const auto found = values.find(name);
    return found != values.end() ? found->second.front() : std::string();
  }
  std::vector<std::string> All(const std::string& name) const {
    const auto found = values.find(name);
    return found != values.end() ? found->second : std::vector<std::string>();
  }
  BOOL Bool(const std::string& name) const { return Text(name) == "true" ? TRUE : FALSE; }
  LONG Number(const std::string& name) const {
    return Has(name) ? static_cast<LONG>(std::strtoll(Text(name).c_str(), nullptr, 10)) : 0;
  }
  double Real(const std::string& name) const { return Has(name) ? std::strtod(Text(name).c_str(), nullptr) : 0; }

 private:
  std::map<std::string, std::vector<std::string>> values;
};

// The user at the host's save-file dialog: confirms the path given with
// --save-as, or cancels without one.
class AnsweringSaveFileDialog : public ZqFileDialog::ISaveFileDialog {
 public:
  explicit AnsweringSaveFileDialog(std::optional<std::string> answer) : answer(std::move(answer)) {}
  bool Show(const ZqFileDialog::SaveFileDialogRequest&, std::string& chosenPath) override {
    if (!answer)
      return false;
    chosenPath = *answer;
    return true;
  }

 private:
  std::optional<std::string> answer;
};

std::string BoolLine(bool value) { return value ? "true\n" : "false\n"; }

// A bitmap the caller owns, deleted when the scope ends.
struct OwnedBitmap {
  explicit OwnedBitmap(HBITMAP handle) : handle(handle) {}
  ~OwnedBitmap() {
    if (handle != nullptr)
      DeleteObject(handle);
  }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  HBITMAP handle;
};

std::string BitmapLine(HBITMAP bitmap) {
  const OwnedBitmap owned(bitmap);
  return "bitmap=" + BitmapForm(bitmap) + "\n";
}

// The patient's fields read through its getters, one "Field=value" line each.
std::string PatientRecordLines(IZqCanfieldLinkPatient& patient) {
  CCanfieldPatient record;
  record.ID = patient.GetID();
  record.LastName = patient.GetLastName();
  record.FirstName = patient.GetFirstName();
  record.MI = patient.GetMI();
  record.Address1 = patient.GetAddress1();
  record.Address2 = patient.GetAddress2();
  record.City = patient.GetCity();
  record.State = patient.GetState();
  record.PostalCode = patient.GetPostalCode();
  record.Phone = patient.GetPhone();
  record.Phone2 = patient.GetPhone2();
  record.DOB = patient.GetDOB();
  record.Gender = patient.GetGender();
  record.AltID = patient.GetAltID();
  record.SSN = patient.GetSSN();
  record.DateCreated = patient.GetDateCreated();
  record.ThumbnailCount = patient.GetThumbnailCount();
  return FormatPatientRecord(record);
}

std::string PatientOrEmpty(const boost::shared_ptr<IZqCanfieldLinkPatient>& patient) {
  return patient ? PatientRecordLines(*patient) : "empty\n";
}

std::string RunWord(const HostCommand& command, const Arguments& a) {
  CGenericWordProcessorManager manager(wptVTSCMSWord);
  const std::shared_ptr<CGenericWordProcessorApp> app = manager.GetAppInstance();
  if (!app)
    ZQ_THROW("%s", "zq-host: the Word manager gave no application over the channel");
  const std::string& op = command.operation;
  if (op == "EnsureAccess") {
    app->EnsureAccess();
    return "done\n";
  }
  if (op == "OpenDocument")
    return BoolLine(app->OpenDocument(a.Text("filePath")));
  if (op == "OpenTemplate")
    return BoolLine(app->OpenTemplate(a.Text("templatePath"), a.Text("mergeInfoPath")));
  if (op == "CreateTemplate") {
    ZqFileDialog::SetSaveFileDialog(std::make_shared<AnsweringSaveFileDialog>(command.saveAs));
    const std::string savePath = a.Text("savePath");
    const std::string initialFolder = a.Text("initialFolder");
    app->CreateTemplate(a.Text("baseTemplatePath"), a.Text("blankMergeInfoPath"), a.Bool("showWord"),
                        a.Has("savePath") ? savePath.c_str() : nullptr,
                        a.Has("initialFolder") ? initialFolder.c_str() : nullptr);
    return "done\n";
  }
  if (op == "GetAllDocumentText") {
    std::string text;
    if (!app->GetAllDocumentText(a.Text("documentPath"), text))
      return "false\n";
    return "true\n" + text + "\n";
  }
  if (op == "Merge") {
    const MergeTarget target = a.Has("target") ? MergeTargetFromText(a.Text("target")) : mtNewDocument;
    return BoolLine(app->Merge(a.Text("templatePath"), a.Text("mergeInfoPath"), a.All("tempFile"), a.Text("savePath"),
                               target, a.Number("flags"), a.Text("emailSubject"), MergeProgressCallback()));
  }
  if (op == "CreateNewDocument")
    return BoolLine(app->CreateNewDocument(a.Text("savePath"), a.Text("defaultText")));
  if (op == "PrintFile")
    return BoolLine(app->PrintFile(a.Text("filePath")));
  ZQ_THROW("zq-host: no Word operation %s", op.c_str());
}

// The database the image operations read the caching switch from: the
// thread's connection on it, with ConfigRT made when it is missing.
void OpenDatabase(const HostCommand& command) {
  const std::string text = command.database ? *command.database : DefaultSharedPropConnectionString();
  if (text.empty())
    ZQ_THROW("%s", "zq-host: no database: the default shared-property database cannot be made");
  CZqAdoThreadConnection& connection = ZqAdo::GetGlobalConnection();
  connection.SetConnectionString(text.c_str());
  const AdoConnectionPtr opened = connection.GetConnection();
  if (!opened)
    // Not the connection text itself: it may hold a password.
    ZQ_THROW("%s", "zq-host: cannot open the database");
  EnsureConfigRTTable(opened);
}

std::string RunPatient(const HostCommand& command, const Arguments& a, IZqCanfieldLinkPatient& patient) {
  const std::string& op = command.operation;
  if (op == "Save")
    return std::to_string(patient.Save()) + "\n";
  if (op == "Load") {
    patient.Load();
    return PatientRecordLines(patient);
  }
  if (op == "LoadThumbnails") {
    std::string text;
    for (const std::string& id : patient.LoadThumbnails())
      text += id + "\n";
    return text;
  }
  if (op == "LoadAllImages") {
    const std::vector<CCanfieldPatientImage> images = patient.LoadAllImages();
    std::string text;
    for (size_t i = 0; i < images.size(); ++i) {
      text += FormatString("%spatientID=%s\nthumbnailID=%s\nquality=%d\nbitmap=%s\n", i > 0 ? "\n" : "",
                           images[i].patientID.c_str(), images[i].thumbnailID.c_str(), images[i].quality,
                           BitmapForm(images[i].GetBitmap()).c_str());
    }
    return text;
  }
  if (op == "LoadPrimaryThumbnail")
    return BitmapLine(patient.LoadPrimaryThumbnail(a.Number("quality")));
  if (op == "LoadThumbnail")
    return BitmapLine(patient.LoadThumbnail(a.Number("index"), a.Number("quality")));
  if (op == "HasData")
    return BoolLine(patient.HasData());
  if (op == "GetDOB")
    return FormatString("%f\n", patient.GetDOB());
  if (op == "SetDOB") {
    patient.SetDOB(a.Real("value"));
    return PatientRecordLines(patient);
  }
  if (op == "GetDateCreated")
    return FormatString("%f\n", patient.GetDateCreated());
  if (op == "GetThumbnailCount")
    return FormatString("%d\n", patient.GetThumbnailCount());
  if (op == "SetFromRecord") {
    // The fields not given are the patient's own.
    CCanfieldPatient record;
    record.ID = a.Has("ID") ? a.Text("ID") : patient.GetID();
    for (const TextField& field : kTextFields) {
      if (std::string(field.name) == "ID")
        continue;
      const std::string value = a.Has(field.name) ? a.Text(field.name) : (patient.*field.get)();
      static const std::map<std::string, std::string CCanfieldPatient::*> members = {
          {"LastName", &CCanfieldPatient::LastName},
          {"FirstName", &CCanfieldPatient::FirstName},
          {"MI", &CCanfieldPatient::MI},
          {"Address1", &CCanfieldPatient::Address1},
          {"Address2", &CCanfieldPatient::Address2},
          {"City", &CCanfieldPatient::City},
          {"State", &CCanfieldPatient::State},
          {"PostalCode", &CCanfieldPatient::PostalCode},
          {"Phone", &CCanfieldPatient::Phone},
          {"Phone2", &CCanfieldPatient::Phone2},
          {"Gender", &CCanfieldPatient::Gender},
          {"AltID", &CCanfieldPatient::AltID},
          {"SSN", &CCanfieldPatient::SSN}};
      record.*members.at(field.name) = value;
    }
    record.DOB = a.Has("DOB") ? a.Real("DOB") : patient.GetDOB();
    patient.SetFromRecord(record);
    return PatientRecordLines(patient);
  }
  for (const TextField& field : kTextFields) {
    if (op == std::string("Get") + field.name)
      return (patient.*field.get)() + "\n";
    if (op == std::string("Set") + field.name) {
      (patient.*field.set)(a.Text("value"));
      return PatientRecordLines(patient);
    }
  }
  ZQ_THROW("zq-host: no patient operation %s", op.c_str());
}

std::string RunImaging(const HostCommand& command, const Arguments& a, const AppOperation& operation) {
  CGenericCanfieldManager manager(cltTsAddin, GetCanfieldPerformanceLogger());
  const boost::shared_ptr<IZqCanfieldLinkApp> app = manager.GetCanfieldAppInstance();
  if (!app)
    ZQ_THROW("%s", "zq-host: the imaging manager gave no application over the channel");
  const std::string& op = command.operation;
  if (operation.onPatient) {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = app->GetPatient(a.Text("patient"), a.Bool("useLegacy"));
    if (!patient)
      ZQ_THROW("zq-host: GetPatient gave no patient %s", a.Text("patient").c_str());
    return RunPatient(command, a, *patient);
  }
  if (op == "GetPatientList") {
    const boost::shared_ptr<IZqCanfieldLinkPatientList> list =
        a.Has("lastName") || a.Has("firstName")
            ? app->GetPatientList(a.Text("lastName").c_str(), a.Text("firstName").c_str())
            : app->GetPatientList();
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
  if (op == "OpenMirror") {
    app->OpenMirror(a.Bool("show"));
    return "done\n";
  }
  if (op == "ShowMirror") {
    app->ShowMirror(a.Bool("show"));
    return "done\n";
  }
  if (op == "CreatePatient") {
    return PatientOrEmpty(
        app->CreatePatient(a.Text("firstName").c_str(), a.Text("middleName").c_str(), a.Text("lastName").c_str()));
  }
  if (op == "OpenChart")
    return std::to_string(app->OpenChart(a.Text("mirrorID"))) + "\n";
  if (op == "CloseMirror") {
    app->CloseMirror(a.Bool("alwaysClose"));
    return "done\n";
  }
  if (op == "Initialize")
    return BoolLine(app->Initialize(a.Text("wendmarkVersion").c_str()));
  if (op == "GetPatient")
    return PatientOrEmpty(app->GetPatient(a.Text("mirrorID"), a.Bool("useLegacy")));
  if (op == "GetIsLegacy")
    return BoolLine(app->GetIsLegacy());
  if (op == "IsLinkCompatible") {
    std::string message;
    LONG major = 0;
    LONG minor = 0;
    const BOOL compatible = app->IsLinkCompatible(message, major, minor);
    return FormatString("Message=%s\nMajorVersion=%d\nMinorVersion=%d\nIsCompatible=%s\n", message.c_str(), major,
                        minor, compatible ? "true" : "false");
  }
  if (op == "GetPatientImage" || op == "GetPrimaryPatientImage") {
    if (command.cacheFolder.empty())
      ZQ_THROW("zq-host: %s needs --cache FOLDER", op.c_str());
    OpenDatabase(command);
    if (op == "GetPatientImage") {
      return BitmapLine(app->GetPatientImage(a.Text("mirrorID"), a.Bool("useLegacy"), a.Number("index"),
                                             a.Number("quality"), a.Text("imageID"), command.cacheFolder));
    }
    return BitmapLine(
        app->GetPrimaryPatientImage(a.Text("mirrorID"), a.Bool("useLegacy"), a.Number("quality"), command.cacheFolder));
  }
  ZQ_THROW("zq-host: no imaging operation %s", op.c_str());
}

}  // namespace

const std::vector<AppOperation>& AppOperations() {
  static const std::vector<AppOperation> operations = BuildOperations();
  return operations;
}

const AppOperation* FindAppOperation(HostCommand::App app, const std::string& name) {
  for (const AppOperation& operation : AppOperations()) {
    if (operation.app == app && operation.name == name)
      return &operation;
  }
  return nullptr;
}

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

std::string BitmapForm(HBITMAP bitmap) {
  if (bitmap == nullptr)
    return "none";
  BITMAP info{};
  if (GetObject(bitmap, sizeof info, &info) == 0)
    return "unreadable";
  BYTE* buffer = nullptr;
  const DWORD length = PackBitmap(nullptr, bitmap, &buffer);
  const std::unique_ptr<BYTE[]> owned(buffer);
  const uLong digest = crc32(crc32(0L, Z_NULL, 0), buffer, length);
  return FormatString("%dx%d, %d bits, crc32 %08lx", info.bmWidth, info.bmHeight, info.bmBitsPixel,
                      static_cast<unsigned long>(digest));
}

std::string RunAppCommand(const HostCommand& command) {
  const AppOperation* operation = FindAppOperation(command.app, command.operation);
  if (operation == nullptr)
    ZQ_THROW("zq-host: no operation %s", command.operation.c_str());
  const Arguments arguments(command.parameters);
  return command.app == App::Word ? RunWord(command, arguments) : RunImaging(command, arguments, *operation);
}
