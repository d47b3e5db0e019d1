// The Word stand-in: a typed model of the word processor's Automation objects, with its journal.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/comobjects/dispatch.h"
#include "platform/oleaut/oleauto.h"
#include "platform/word/documentfile.h"

// Word's objects as the system drives them. Each member call is written to the
// journal of the server it belongs to and may fail as the server's scenario
// scripts (word_testing.h). A failed call throws DispatchFailure; the caller's
// call helper (the dispatch driver or a typed call) turns it into the
// exception its form raises.
namespace Word {

// The class id "Word.Application" is registered with.
constexpr const char* kApplicationClsid = "{000209FF-0000-0000-C000-000000000046}";
// The application's event interface, ApplicationEvents2, and its Quit event.
inline constexpr IID DIID_ApplicationEvents2{0x000209FE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr DISPID kQuitEventDispid = 2;
// Errors this stand-in raises of its own.
constexpr HRESULT kErrorCannotOpen = MakeHResult(0x800A1066u);        // the file could not be opened
constexpr HRESULT kErrorTemplateNotFound = MakeHResult(0x800A141Fu);  // Add of a template that is not there
constexpr HRESULT kErrorCannotSave = MakeHResult(0x800A1423u);        // the file could not be written
constexpr HRESULT kErrorTemplateType = MakeHResult(0x800A13E9u);      // a template that is not one
constexpr HRESULT kErrorBadIndex = MakeHResult(0x800A16A3u);          // no such collection member
constexpr HRESULT kErrorProbeRefused = RPC_E_CALL_REJECTED;           // Word 2010 still starting
constexpr HRESULT kErrorNotAvailable = MakeHResult(0x800A11FDu);      // a member not available in this state

enum class CallKind { Get, Put, Method };

struct JournalEntry {
  int instance = 0;  // 1 for the first Word made, 2 for the next...
  std::string object;
  std::string member;
  CallKind kind = CallKind::Method;
  std::vector<VARIANT> args;
};

// "<instance> <Object>.<Member> <get|put|call>" and, when there are arguments,
// " " and the arguments joined by ", ": "VT_BOOL:true", "VT_I4:1", "VT_I2:0",
// "VT_BSTR:\"text\"" (a carriage return in the text shown as "\r", a line
// feed as "\n", so that an entry is one line), "omitted" (VT_ERROR
// DISP_E_PARAMNOTFOUND), "VT_ERROR:0x...".
std::string ToString(const JournalEntry& entry);

// A failure injected into the Nth call that matches.
struct InjectedFailure {
  int instance = 0;    // 0: any instance
  std::string member;  // "Object.Member"; empty: any member
  int nth = 1;         // the Nth matching call fails, once
  FailureForm form = FailureForm::Natural;
  HRESULT code = E_FAIL;
  std::string description;
};

// The user closes Word at a call: the Quit event goes to the listeners, and
// that call and every later one of the instance fail as for a gone server, in
// the caller's form.
struct UserClose {
  int instance = 0;  // 0: whichever instance makes the matching call
  std::string member;
  int nth = 1;
  HRESULT goneCode = RPC_S_SERVER_UNAVAILABLE;
};

// Something the user does in Word on their own, a while after the instance was
// made. It happens on the thread that made the instance, through that thread's
// message queue (a window of the stand-in with one timer per action), as Word's
// calls into a single-threaded apartment do: so the events it raises reach
// the listeners there. The instance must be made and released on that thread.
struct UserAction {
  enum class Kind {
    WriteFile,  // writes bytes over the file of the instance's latest open document
    SaveText,   // makes bytes the main text of that document (its fields and
                // fonts there go) and saves it to its file
    Quit,       // quits Word: the Quit event goes to the listeners
  };
  int instance = 0;  // 0: every instance
  int64_t afterMilliseconds = 0;
  Kind kind = Kind::WriteFile;
  std::string bytes;
};

struct Scenario {
  std::string build = "16.0.4266.1001";
  int failingProbes = 0;                        // the first k Documents.Add of each instance fail (Word 2010 starting)
  int printingStatus = 0;                       // BackgroundPrintingStatus reads count down from this to 0
  bool connectionPoint = true;                  // whether the application offers its event interface
  bool factoryFails = false;                    // the server refuses to make an object
  bool contentRange = true;                     // whether documents have a Content range
  HRESULT goneCode = RPC_S_SERVER_UNAVAILABLE;  // how calls fail after Quit
  std::vector<InjectedFailure> failures;
  std::optional<UserClose> userClose;
  std::vector<UserAction> userActions;
};

struct DocumentData;
struct StoryData;
struct RangeData;
struct FieldData;
class Instance;
class Server;
class Application;
class Find;

// The character formatting of a range, as read from it: a copy that keeps its
// value when the range changes.
class Font {
 public:
  Font(std::shared_ptr<Instance> instance, std::string name)
      : m_instance(std::move(instance)), m_name(std::move(name)) {}
  // The font's name: empty for the default font and for a range whose
  // characters are in more than one font.
  std::string GetName();
  // The name without a journal entry, for a range that takes the font.
  const std::string& Name() const { return m_name; }

 private:
  std::shared_ptr<Instance> m_instance;
  std::string m_name;
};

// A live range of one story (the main text, a header or a footer): its Start
// and End move with every insertion and deletion in the story. Text inserted
// at a range's Start comes before it, text inserted at its End stays outside
// it, and text inserted inside it widens it; a deletion that covers a range's
// position moves that position to the deletion's start.
class Range {
 public:
  Range(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc, std::shared_ptr<StoryData> story,
        std::shared_ptr<RangeData> range)
      : m_instance(std::move(instance)), m_doc(std::move(doc)), m_story(std::move(story)), m_range(std::move(range)) {}
  std::string GetText();
  // Replaces the range's characters; the range then covers the new text,
  // which takes the font of the first character replaced (or, for an empty
  // range, of the character before it).
  void PutText(const std::string& text);
  LONG GetStart();
  LONG GetEnd();
  // Positions are clamped to the story; a Start past End moves End along, an
  // End before Start moves Start along.
  void PutStart(LONG start);
  void PutEnd(LONG end);
  std::shared_ptr<Font> GetFont();
  // Every character of the range takes the font (journaled with its name).
  void PutFont(const std::shared_ptr<Font>& font);
  std::shared_ptr<Application> GetApplication();
  std::shared_ptr<Find> GetFind();
  // Deletes the range's characters, or for an empty range the character after
  // it; 1 when something was deleted, else 0. With Options.SmartCutPaste on,
  // deleting characters that neither begin nor end with a blank also takes
  // the blank right after them, and only when the character right before
  // them is a blank too (so that no double blank is left); a blank on one
  // side alone, or at the story's start or end, stays.
  LONG Delete();

 private:
  friend class Fields;
  friend class FormFields;
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
  std::shared_ptr<StoryData> m_story;
  std::shared_ptr<RangeData> m_range;
};

// The search of a range. Execute looks in the range's characters, or from an
// empty range to the end of its story, or, once a search of this range has
// hit and the range was not moved or changed through itself since, from the
// end of that hit to the end of the story. A hit moves the range onto the
// match.
class Find {
 public:
  Find(std::shared_ptr<Instance> instance, std::shared_ptr<StoryData> story, std::shared_ptr<RangeData> range)
      : m_instance(std::move(instance)), m_story(std::move(story)), m_range(std::move(range)) {}
  void ClearFormatting();
  // FindText, MatchCase, MatchWholeWord, MatchWildcards, MatchSoundsLike,
  // MatchAllWordForms, Forward: MatchCase 0 (or omitted) compares letters
  // without regard to case; the other options are journaled only (the
  // stand-in searches forward for the text as it stands). True on a hit;
  // an empty text never hits.
  bool Execute(const std::vector<VARIANT>& args);

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<StoryData> m_story;
  std::shared_ptr<RangeData> m_range;
};

class PageNumbers {
 public:
  explicit PageNumbers(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  void PutRestartNumberingAtSection(bool restart);

 private:
  std::shared_ptr<Instance> m_instance;
};

class HeaderFooter {
 public:
  HeaderFooter(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc, bool footer, LONG section,
               LONG index)
      : m_instance(std::move(instance)), m_doc(std::move(doc)), m_footer(footer), m_section(section), m_index(index) {}
  bool GetExists();
  std::shared_ptr<PageNumbers> GetPageNumbers();
  // The whole header or footer story.
  std::shared_ptr<Range> GetRange();

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
  bool m_footer;
  LONG m_section;
  LONG m_index;
};

class HeadersFooters {
 public:
  HeadersFooters(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc, bool footer, LONG section)
      : m_instance(std::move(instance)), m_doc(std::move(doc)), m_footer(footer), m_section(section) {}
  // index 1 primary, 2 first page, 3 even pages.
  std::shared_ptr<HeaderFooter> Item(LONG index);

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
  bool m_footer;
  LONG m_section;
};

class Section {
 public:
  Section(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc, LONG index)
      : m_instance(std::move(instance)), m_doc(std::move(doc)), m_index(index) {}
  std::shared_ptr<HeadersFooters> GetHeaders();
  std::shared_ptr<HeadersFooters> GetFooters();

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
  LONG m_index;
};

class Sections {
 public:
  Sections(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc)
      : m_instance(std::move(instance)), m_doc(std::move(doc)) {}
  LONG GetCount();
  std::shared_ptr<Section> Item(LONG index);

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
};

// A field: its result is a live range of its story.
class Field {
 public:
  Field(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc, std::shared_ptr<FieldData> field)
      : m_instance(std::move(instance)), m_doc(std::move(doc)), m_field(std::move(field)) {}
  // A new range over the field's result.
  std::shared_ptr<Range> GetResult();
  // The field goes; its result stays as ordinary text.
  void Unlink();

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
  std::shared_ptr<FieldData> m_field;
};

// The text that a file included by a field (kFieldIncludeText) shows, from
// the file's bytes; set by whoever links the stand-in with the project's RTF
// conversion (the platform cannot reach it). Returns the previous one.
using RtfTextConverter = std::function<std::string(const std::string& rtf)>;
RtfTextConverter SetRtfTextConverter(RtfTextConverter converter);

// The font an included file's text is in: the stand-in knows no formatting
// of the file itself, so its text carries this name.
constexpr const char* kIncludedTextFont = "Included text";

class Fields {
 public:
  Fields(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc)
      : m_instance(std::move(instance)), m_doc(std::move(doc)) {}
  LONG GetCount();
  // Range (not journaled), Type, Text (the field code), PreserveFormatting.
  // The range's characters make way for the field's result, which the type
  // decides (documentfile.h): kFieldIncludePicture shows kPictureMarker, the
  // path and "]"; kFieldIncludeText shows the text of the file the code names
  // (a quoted path whose doubled backslashes stand for one): an RTF file
  // ("{\rtf") through the converter set above (without one the call fails
  // with kErrorCannotOpen), a stand-in document its main text, a Word 97-2003
  // or 2007 file nothing, any other file its bytes, with "\r\n" and "\n" as
  // paragraph marks, in kIncludedTextFont; a file that cannot be read shows
  // "Error! Not a valid filename."; kFieldMergeField shows "\xAB<name>\xBB";
  // any other type shows nothing. Other results take the font at the range.
  std::shared_ptr<Field> Add(const std::shared_ptr<Range>& range, const VARIANT& type, const VARIANT& text,
                             const VARIANT& preserveFormatting);

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
};

class FormFields {
 public:
  FormFields(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc)
      : m_instance(std::move(instance)), m_doc(std::move(doc)) {}
  LONG GetCount();
  // Range (not journaled), Type: only kFieldFormTextInput (others fail with
  // E_INVALIDARG). A text form field, showing kFormFieldResult, takes the
  // place of the range's characters.
  void Add(const std::shared_ptr<Range>& range, LONG type);

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
};

class MailMergeDataSource {
 public:
  MailMergeDataSource(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc)
      : m_instance(std::move(instance)), m_doc(std::move(doc)) {}
  std::string GetName();

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
};

// A document's mail merge. Its data source is a delimited text file
// (ParseMergeData in documentfile.h); its merge fields are the document's
// fields of type kFieldMergeField.
class MailMerge {
 public:
  MailMerge(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc)
      : m_instance(std::move(instance)), m_doc(std::move(doc)) {}
  std::shared_ptr<MailMergeDataSource> GetDataSource();
  // Name, Format, ConfirmConversions, ReadOnly, LinkToSource, AddToRecentFiles,
  // PasswordDocument, PasswordTemplate, Revert, WritePasswordDocument,
  // WritePasswordTemplate, Connection, SQLStatement, SQLStatement1. The
  // document becomes a form letter (MainDocumentType 0) unless it is one of
  // another type.
  void OpenDataSource(const std::vector<VARIANT>& args);
  // 0 a new document (the default), 1 the printer, 2 e-mail, 3 fax.
  LONG GetDestination();
  void PutDestination(LONG destination);
  void PutMailAddressFieldName(const std::string& name);
  void PutMailSubject(const std::string& subject);
  // -1 for a document that is no merge document (the default without a data source).
  LONG GetMainDocumentType();
  void PutMainDocumentType(LONG type);
  // Pause. Reads the data source and merges every record, in order:
  //  - to a new document: the document's stories once per record, its merge
  //    fields' results replaced by the record's values (matched by name
  //    without regard to case; a name the data lacks gives nothing) and no
  //    longer fields, the records' main texts joined by section breaks
  //    ("\f") and their sections, headers and footers one after another. The
  //    new document ("Letters<n>", unsaved) joins Documents.
  //  - to e-mail: per record, a journal entry "MailMerge.SendMail call" with
  //    the record's value of MailAddressFieldName, MailSubject and the merged
  //    main text; no document.
  // Fails with kErrorNotAvailable for a document that is no merge document
  // or has no data source, for the printer or fax, for e-mail without an
  // address field the data has, and for a merge of more than kMaxSections
  // sections; with kErrorCannotOpen when the data source cannot be read or
  // parsed.
  void Execute(const VARIANT& pause);

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
};

class Document : public IDispatch {
 public:
  Document(std::shared_ptr<Instance> instance, std::shared_ptr<DocumentData> doc)
      : m_instance(std::move(instance)), m_doc(std::move(doc)) {}
  // FileName, FileFormat, LockComments, Password, AddToRecentFiles,
  // WritePassword, ReadOnlyRecommended, EmbedTrueTypeFonts,
  // SaveNativePictureFormat, SaveFormsData, SaveAsAOCELetter: writes the file.
  void SaveAs(const std::vector<VARIANT>& args);
  // Writes the file the document was opened from or last saved as.
  void Save();
  bool GetSaved();
  void PutSaved(bool saved);
  // SaveChanges, OriginalFormat, RouteDocument.
  void Close(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument);
  // Background and the seventeen further arguments: "prints" to the journal.
  void PrintOut(const std::vector<VARIANT>& args);
  LONG GetProtectionType();
  void Unprotect(const VARIANT& password);
  // Null when the scenario gives documents no Content range.
  std::shared_ptr<Range> GetContent();
  std::shared_ptr<Sections> GetSections();
  std::shared_ptr<MailMerge> GetMailMerge();
  std::shared_ptr<Fields> GetFields();
  std::shared_ptr<FormFields> GetFormFields();
  void PutAttachedTemplate(const std::string& path);
  std::string GetFullName();

  // For tests, without a journal entry: the document as SaveAs would write it.
  DocumentFile Contents() const;

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<DocumentData> m_doc;
};

class Documents {
 public:
  explicit Documents(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  LONG GetCount();
  std::shared_ptr<Document> Item(const VARIANT& index);
  // Template (a path, or omitted/empty for a blank document), NewTemplate,
  // DocumentType, Visible. A template path in one pair of double quotes is
  // the path inside them. A template whose first bytes contradict its
  // extension (a zip named .dot, a compound file named .dotx) is refused with
  // kErrorTemplateType; a missing one with kErrorTemplateNotFound.
  std::shared_ptr<Document> Add(const std::vector<VARIANT>& args);
  // FileName, ConfirmConversions, ReadOnly, AddToRecentFiles, PasswordDocument,
  // PasswordTemplate, Revert, WritePasswordDocument, WritePasswordTemplate,
  // Format. A missing or damaged file gives kErrorCannotOpen.
  std::shared_ptr<Document> Open(const std::vector<VARIANT>& args);

 private:
  std::shared_ptr<Instance> m_instance;
};

class Dialog {
 public:
  explicit Dialog(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  LONG Show(const VARIANT& timeOut);

 private:
  std::shared_ptr<Instance> m_instance;
};

class Dialogs {
 public:
  explicit Dialogs(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  std::shared_ptr<Dialog> Item(LONG which);

 private:
  std::shared_ptr<Instance> m_instance;
};

struct AddInData;

class AddIn {
 public:
  AddIn(std::shared_ptr<Instance> instance, std::shared_ptr<AddInData> addIn)
      : m_instance(std::move(instance)), m_addIn(std::move(addIn)) {}
  std::string GetName();
  std::string GetPath();      // the folder, without a trailing separator
  std::string GetFullName();  // Path + "/" + Name
  bool GetInstalled();
  void PutInstalled(bool installed);
  // Removes the add-in from Word's list.
  void Delete();

 private:
  std::shared_ptr<Instance> m_instance;
  std::shared_ptr<AddInData> m_addIn;
};

class AddIns {
 public:
  explicit AddIns(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  LONG GetCount();
  std::shared_ptr<AddIn> Item(const VARIANT& index);
  // FileName, Install. A file that is not there gives kErrorTemplateNotFound.
  std::shared_ptr<AddIn> Add(const VARIANT& fileName, const VARIANT& install);

 private:
  std::shared_ptr<Instance> m_instance;
};

// A template Word has loaded: the normal template and every installed add-in.
class Template {
 public:
  Template(std::shared_ptr<Instance> instance, std::string path, std::string name)
      : m_instance(std::move(instance)), m_path(std::move(path)), m_name(std::move(name)) {}
  std::string GetName();
  std::string GetPath();
  std::string GetFullName();
  // The template file itself, opened as a document.
  std::shared_ptr<Document> OpenAsDocument();

 private:
  std::shared_ptr<Instance> m_instance;
  std::string m_path;
  std::string m_name;
};

class Templates {
 public:
  explicit Templates(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  LONG GetCount();
  std::shared_ptr<Template> Item(const VARIANT& index);

 private:
  std::shared_ptr<Instance> m_instance;
};

class Options {
 public:
  explicit Options(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  // On when Word starts.
  bool GetSmartCutPaste();
  void PutSmartCutPaste(bool on);

 private:
  std::shared_ptr<Instance> m_instance;
};

class Application : public IDispatch {
 public:
  explicit Application(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
  ~Application() override;

  std::shared_ptr<Documents> GetDocuments();
  bool GetVisible();
  void PutVisible(bool visible);
  void PutWindowState(LONG state);
  void Activate();
  // Quits Word: the Quit event goes to the listeners; every later call fails
  // as for a gone server.
  void Quit(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument);
  std::string GetBuild();
  std::shared_ptr<Dialogs> GetDialogs();
  std::shared_ptr<AddIns> GetAddIns();
  std::shared_ptr<Templates> GetTemplates();
  LONG GetBackgroundPrintingStatus();
  void PutAutomationSecurity(LONG level);
  std::shared_ptr<Options> GetOptions();

  // The application's event interface (ApplicationEvents2), or
  // CONNECT_E_NOCONNECTION when the scenario offers none. Advise and Unadvise
  // on it are journaled as "ApplicationEvents2.Advise" and ".Unadvise".
  [[nodiscard]] HRESULT FindConnectionPoint(std::shared_ptr<IConnectionPoint>* point);

  int InstanceNumber() const;

 private:
  std::shared_ptr<Instance> m_instance;
};

// The stand-in's state: the scenario, the journal and every instance made.
class Server : public std::enable_shared_from_this<Server> {
 public:
  explicit Server(Scenario scenario) : m_scenario(std::move(scenario)) {}

  // A new Word instance (CreateDispatch); E_FAIL when the scenario refuses.
  [[nodiscard]] HRESULT CreateApplication(std::shared_ptr<IDispatch>* object);

  std::vector<JournalEntry> Journal() const;
  std::vector<std::string> JournalLines() const;
  void ClearJournal();
  // Journals what is no member call (connections to the event interface, the
  // user's own actions, the mails a merge sends) as "<instance>
  // <object>.<member> call" and its arguments.
  void Note(int instance, const char* object, const char* member, std::vector<VARIANT> args = {});
  const Scenario& GetScenario() const { return m_scenario; }
  // Also appends every journal line, with "\n", to this file (through the file layer).
  void SetJournalFile(std::string path) { m_journalPath = std::move(path); }

 private:
  friend class Instance;
  mutable std::mutex m_mutex;
  Scenario m_scenario;
  std::vector<int> m_failureCounts;
  int m_closeCount = 0;
  int m_instances = 0;
  std::vector<JournalEntry> m_journal;
  std::string m_journalPath;
};

// Registers the stand-in's class factory in the process. Creation then asks
// the server installed by the test form (word_testing.h). Without one, the
// registry stand-in decides: the values Scenario (a scenario file, see
// scenariofile.h) and Journal (a file the journal lines are appended to) of
// the classes root's key "Word.Application\StandIn" make one server for the
// process (a scenario that cannot be read makes creation fail with E_FAIL);
// without that key no Word is available (REGDB_E_CLASSNOTREG), as on a
// machine without Word.
void RegisterServer();

// The server the factory uses, replaced by the test form; may be null.
std::shared_ptr<Server> SetServer(std::shared_ptr<Server> server);

}  // namespace Word
