/* The pages a library adds to the configuration program's property sheet
   (Pavodll's multimedia pages), as a C interface both sides compile: the
   program gives each page its UI port as a table of callbacks, and each page
   gives the program a table of callbacks over the page's own state. Texts are
   UTF-8 and NUL-terminated. What a callback returns stays its callee's and is
   valid until the next call on the same page; what the program passes in is
   valid during the call only. Every call comes from the program's one UI
   thread. */
#ifndef TARSK_CONFIG_PAGES_H
#define TARSK_CONFIG_PAGES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of controls; a list's items are its rows, its value the selected row. */
enum TarskControlKind {
  TARSK_CONTROL_LABEL = 0,
  TARSK_CONTROL_EDIT = 1,
  TARSK_CONTROL_PASSWORD = 2,
  TARSK_CONTROL_MULTILINE = 3,
  TARSK_CONTROL_CHECKBOX = 4,
  TARSK_CONTROL_RADIO = 5,
  TARSK_CONTROL_COMBOBOX = 6,
  TARSK_CONTROL_BUTTON = 7,
  TARSK_CONTROL_GROUP = 8,
  TARSK_CONTROL_LIST = 9
};

/* One control as the page shows it. label is the dialog's text with its "&"
   (the program drops it); limit is an edit control's length limit in
   characters (0: none); group names the group box the control stands in. */
typedef struct TarskControl {
  const char* id;
  int kind;
  const char* label;
  const char* value;
  int enabled;
  int visible;
  unsigned limit;
  const char* group;
  int checked;
  const char* const* items;
  unsigned itemCount;
  int selected; /* the chosen item, -1 for none */
  int red;      /* a status text the page shows in red */
} TarskControl;

/* What the program hands a page: an edit control's new text (EN_CHANGE), a
   click (BN_CLICKED), a combo box's or list's new choice (CBN_SELCHANGE, value
   the item's index), a timer that fell due (value its id). */
enum TarskEventKind { TARSK_EVENT_CHANGE = 1, TARSK_EVENT_CLICK = 2, TARSK_EVENT_SELECT = 3, TARSK_EVENT_TIMER = 4 };

/* Message boxes as the system's: styles and answers. */
#define TARSK_MB_OK 0x0u
#define TARSK_MB_OKCANCEL 0x1u
#define TARSK_MB_YESNOCANCEL 0x3u
#define TARSK_MB_YESNO 0x4u
#define TARSK_MB_ICONERROR 0x10u
#define TARSK_MB_ICONQUESTION 0x20u
#define TARSK_MB_ICONWARNING 0x30u
#define TARSK_MB_ICONINFORMATION 0x40u
#define TARSK_MB_DEFBUTTON2 0x100u
#define TARSK_IDOK 1
#define TARSK_IDCANCEL 2
#define TARSK_IDYES 6
#define TARSK_IDNO 7

/* Answers of apply. */
#define TARSK_PSNRET_NOERROR 0
#define TARSK_PSNRET_INVALID_NOCHANGEPAGE 2
/* The question every page answers with non-zero while it has unsaved changes. */
#define TARSK_QUERY_CHANGES_PENDING 2038

/* The UI port of one page: context and sheetPage are passed back as given. */
typedef struct TarskUiPort {
  void* context;
  /* A modal message box; returns the answer (TARSK_IDYES, ...). */
  int (*messageBox)(void* context, const char* text, const char* title, unsigned style);
  /* The busy overlay around a wait; sleep pauses with it shown. */
  void (*beginBusy)(void* context);
  void (*endBusy)(void* context);
  void (*sleep)(void* context, unsigned milliseconds);
  /* The sheet: the page has an unsaved edit (PSM_CHANGED); ask every page a
     question (PSM_QUERYSIBLINGS, the first non-zero answer); apply every page
     (PSM_APPLY, 0 when a page refused its input). */
  void (*changed)(void* context, void* sheetPage);
  int (*querySiblings)(void* context, int question);
  int (*apply)(void* context);
  /* Timers of the page, delivered as TARSK_EVENT_TIMER. */
  void (*setTimer)(void* context, void* sheetPage, unsigned id, unsigned milliseconds);
  void (*killTimer)(void* context, void* sheetPage, unsigned id);
} TarskUiPort;

/* One page a library adds. The program creates the page when the sheet first
   shows it and destroys it when the sheet closes; a page never shown gets no
   call but its title. */
typedef struct TarskPropertyPage {
  const char* title;
  void* library; /* the library's datum for create */
  /* The page's state, or null when it cannot be made. port and sheetPage stay
     valid until destroy. */
  void* (*create)(void* library, const TarskUiPort* port, void* sheetPage);
  /* The page's controls as they are now, in the order shown; the count. */
  unsigned (*controls)(void* page, const TarskControl** out);
  void (*event)(void* page, const char* control, int kind, const char* value);
  /* PSN_APPLY: validate and write; TARSK_PSNRET_NOERROR or
     TARSK_PSNRET_INVALID_NOCHANGEPAGE (nothing of the page written). */
  int (*apply)(void* page);
  /* PSM_QUERYSIBLINGS: the answer to the question, 0 for none. */
  int (*query)(void* page, int question);
  void (*destroy)(void* page);
} TarskPropertyPage;

/* The sheet as the library sees it: pages holds room for pageCapacity; the
   library appends its pages at pageCount and advances it. */
typedef struct TarskSheetHeader {
  unsigned pageCount;
  unsigned pageCapacity;
} TarskSheetHeader;

#ifdef __cplusplus
}
#endif

#endif
