// Declarations of the PDFium C API entry points this project uses, with
// PDFium's own signatures. The library is loaded at run time (see
// pdfium_binding.h); the same declarations are implemented by the native
// host layer that builds libpdfium.so.
#ifndef QUORVANE_PDFIUM_FPDF_API_H
#define QUORVANE_PDFIUM_FPDF_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fpdf_action_t__* FPDF_ACTION;
typedef struct fpdf_annotation_t__* FPDF_ANNOTATION;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_font_t__* FPDF_FONT;
typedef struct fpdf_form_handle_t__* FPDF_FORMHANDLE;
typedef struct fpdf_link_t__* FPDF_LINK;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_pageobject_t__* FPDF_PAGEOBJECT;
typedef struct fpdf_pageobjectmark_t__* FPDF_PAGEOBJECTMARK;
typedef struct fpdf_textpage_t__* FPDF_TEXTPAGE;

typedef int FPDF_BOOL;
typedef int FPDF_RESULT;
typedef unsigned int FPDF_DWORD;
typedef unsigned short FPDF_WCHAR;
typedef const FPDF_WCHAR* FPDF_WIDESTRING;
typedef const char* FPDF_BYTESTRING;
typedef const char* FPDF_STRING;
typedef int FPDF_ANNOTATION_SUBTYPE;
typedef int FPDF_OBJECT_TYPE;

typedef struct {
  float a, b, c, d, e, f;
} FS_MATRIX;

typedef struct {
  float x1, y1, x2, y2, x3, y3, x4, y4;
} FS_QUADPOINTSF;

typedef struct {
  float left, top, right, bottom;
} FS_RECTF;

typedef struct FPDF_FILEWRITE_ {
  int version;  // must be 1
  int (*WriteBlock)(struct FPDF_FILEWRITE_* pThis, const void* pData, unsigned long size);
} FPDF_FILEWRITE;

// Only `version` is read; no callback is ever called.
typedef struct FPDF_FORMFILLINFO_ {
  int version;
  void* callbacks[64];
} FPDF_FORMFILLINFO;

// FPDF_GetLastError
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

// Bitmap formats
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

// Render flags
#define FPDF_ANNOT 0x01
#define FPDF_LCD_TEXT 0x02
#define FPDF_NO_NATIVETEXT 0x04
#define FPDF_GRAYSCALE 0x08
#define FPDF_REVERSE_BYTE_ORDER 0x10
#define FPDF_PRINTING 0x800

// Page object types
#define FPDF_PAGEOBJ_UNKNOWN 0
#define FPDF_PAGEOBJ_TEXT 1
#define FPDF_PAGEOBJ_PATH 2
#define FPDF_PAGEOBJ_IMAGE 3
#define FPDF_PAGEOBJ_SHADING 4
#define FPDF_PAGEOBJ_FORM 5

// Path fill modes
#define FPDF_FILLMODE_NONE 0
#define FPDF_FILLMODE_ALTERNATE 1
#define FPDF_FILLMODE_WINDING 2

// Text render modes
#define FPDF_TEXTRENDERMODE_UNKNOWN -1
#define FPDF_TEXTRENDERMODE_FILL 0
#define FPDF_TEXTRENDERMODE_STROKE 1
#define FPDF_TEXTRENDERMODE_FILL_STROKE 2
#define FPDF_TEXTRENDERMODE_INVISIBLE 3
#define FPDF_TEXTRENDERMODE_FILL_CLIP 4
#define FPDF_TEXTRENDERMODE_STROKE_CLIP 5
#define FPDF_TEXTRENDERMODE_FILL_STROKE_CLIP 6
#define FPDF_TEXTRENDERMODE_CLIP 7

// FPDF_SaveAsCopy flags
#define FPDF_INCREMENTAL 1
#define FPDF_NO_INCREMENTAL 2
#define FPDF_REMOVE_SECURITY 3

// FPDF_GetFormType
#define FORMTYPE_NONE 0
#define FORMTYPE_ACRO_FORM 1
#define FORMTYPE_XFA_FULL 2
#define FORMTYPE_XFA_FOREGROUND 3

// Form field types (FPDFAnnot_GetFormFieldType)
#define FPDF_FORMFIELD_UNKNOWN 0
#define FPDF_FORMFIELD_PUSHBUTTON 1
#define FPDF_FORMFIELD_CHECKBOX 2
#define FPDF_FORMFIELD_RADIOBUTTON 3
#define FPDF_FORMFIELD_COMBOBOX 4
#define FPDF_FORMFIELD_LISTBOX 5
#define FPDF_FORMFIELD_TEXTFIELD 6
#define FPDF_FORMFIELD_SIGNATURE 7

// Annotation subtypes
#define FPDF_ANNOT_UNKNOWN 0
#define FPDF_ANNOT_TEXT 1
#define FPDF_ANNOT_LINK 2
#define FPDF_ANNOT_FREETEXT 3
#define FPDF_ANNOT_LINE 4
#define FPDF_ANNOT_SQUARE 5
#define FPDF_ANNOT_CIRCLE 6
#define FPDF_ANNOT_POLYGON 7
#define FPDF_ANNOT_POLYLINE 8
#define FPDF_ANNOT_HIGHLIGHT 9
#define FPDF_ANNOT_UNDERLINE 10
#define FPDF_ANNOT_SQUIGGLY 11
#define FPDF_ANNOT_STRIKEOUT 12
#define FPDF_ANNOT_STAMP 13
#define FPDF_ANNOT_CARET 14
#define FPDF_ANNOT_INK 15
#define FPDF_ANNOT_POPUP 16
#define FPDF_ANNOT_FILEATTACHMENT 17
#define FPDF_ANNOT_SOUND 18
#define FPDF_ANNOT_MOVIE 19
#define FPDF_ANNOT_WIDGET 20
#define FPDF_ANNOT_SCREEN 21
#define FPDF_ANNOT_PRINTERMARK 22
#define FPDF_ANNOT_TRAPNET 23
#define FPDF_ANNOT_WATERMARK 24
#define FPDF_ANNOT_THREED 25
#define FPDF_ANNOT_RICHMEDIA 26
#define FPDF_ANNOT_XFAWIDGET 27
#define FPDF_ANNOT_REDACT 28

// Object types (FPDFAnnot_GetValueType)
#define FPDF_OBJECT_UNKNOWN 0
#define FPDF_OBJECT_BOOLEAN 1
#define FPDF_OBJECT_NUMBER 2
#define FPDF_OBJECT_STRING 3
#define FPDF_OBJECT_NAME 4
#define FPDF_OBJECT_ARRAY 5
#define FPDF_OBJECT_DICTIONARY 6
#define FPDF_OBJECT_STREAM 7
#define FPDF_OBJECT_NULLOBJ 8
#define FPDF_OBJECT_REFERENCE 9

// Action types
#define PDFACTION_UNSUPPORTED 0
#define PDFACTION_GOTO 1
#define PDFACTION_REMOTEGOTO 2
#define PDFACTION_URI 3
#define PDFACTION_LAUNCH 4
#define PDFACTION_EMBEDDEDGOTO 5

void FPDF_InitLibrary(void);
FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password);
FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, unsigned long size, FPDF_BYTESTRING password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
unsigned long FPDF_GetLastError(void);
int FPDF_GetPageCount(FPDF_DOCUMENT document);
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
void FPDF_ClosePage(FPDF_PAGE page);
float FPDF_GetPageWidthF(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);
// 0 to 3: quarter turns clockwise.
int FPDFPage_GetRotation(FPDF_PAGE page);
// The page's visible box (crop box within the media box) in page space.
FPDF_BOOL FPDF_GetPageBoundingBox(FPDF_PAGE page, FS_RECTF* rect);
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags);
void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                  int size_y, int rotate, int flags);
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color);
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
// 1 when PDFium made the character up (a space or line break between words), 0 when the page draws it.
int FPDFText_IsGenerated(FPDF_TEXTPAGE text_page, int index);
FPDF_BOOL FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom,
                              double* top);
int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom,
                            unsigned short* buffer, int buflen);
FPDF_PAGEOBJECT FPDFText_GetTextObject(FPDF_TEXTPAGE text_page, int index);
int FPDFPage_CountObjects(FPDF_PAGE page);
FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index);
int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object);
// The objects a form XObject draws (FPDF_PAGEOBJ_FORM), in its own space.
int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object);
FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object, unsigned long index);
// The caller owns the removed object.
FPDF_BOOL FPDFFormObj_RemoveObject(FPDF_PAGEOBJECT form_object, FPDF_PAGEOBJECT page_object);
unsigned long FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page, FPDF_WCHAR* buffer,
                                  unsigned long length);
FPDF_BOOL FPDFPageObj_GetRotatedBounds(FPDF_PAGEOBJECT page_object, FS_QUADPOINTSF* quad_points);
FPDF_BOOL FPDFPageObj_GetBounds(FPDF_PAGEOBJECT page_object, float* left, float* bottom, float* right, float* top);
int FPDFTextObj_GetTextRenderMode(FPDF_PAGEOBJECT text);
FPDF_FONT FPDFTextObj_GetFont(FPDF_PAGEOBJECT text);
FPDF_BOOL FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix);
FPDF_BOOL FPDFPage_RemoveObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object);
void FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_object);
FPDF_PAGEOBJECT FPDFPageObj_CreateNewPath(float x, float y);
FPDF_BOOL FPDFPath_LineTo(FPDF_PAGEOBJECT path, float x, float y);
FPDF_BOOL FPDFPath_Close(FPDF_PAGEOBJECT path);
FPDF_BOOL FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G, unsigned int B,
                                   unsigned int A);
FPDF_BOOL FPDFPath_SetDrawMode(FPDF_PAGEOBJECT path, int fillmode, FPDF_BOOL stroke);
void FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object);
FPDF_BOOL FPDFPage_GenerateContent(FPDF_PAGE page);
FPDF_PAGEOBJECT FPDFPageObj_NewImageObj(FPDF_DOCUMENT document);
FPDF_BOOL FPDFImageObj_SetBitmap(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object, FPDF_BITMAP bitmap);
void FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b, double c, double d, double e, double f);
FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite, FPDF_DWORD flags);
FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo);
void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle);
int FPDF_GetFormType(FPDF_DOCUMENT document);
void FORM_OnAfterLoadPage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
void FORM_OnBeforeClosePage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
int FPDF_GetSignatureCount(FPDF_DOCUMENT document);
int FPDFDoc_GetAttachmentCount(FPDF_DOCUMENT document);
int FPDFPage_GetAnnotCount(FPDF_PAGE page);
FPDF_ANNOTATION FPDFPage_GetAnnot(FPDF_PAGE page, int index);
void FPDFPage_CloseAnnot(FPDF_ANNOTATION annot);
FPDF_ANNOTATION_SUBTYPE FPDFAnnot_GetSubtype(FPDF_ANNOTATION annot);
int FPDFAnnot_GetFormFieldType(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot);
FPDF_BOOL FPDFAnnot_HasKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
FPDF_OBJECT_TYPE FPDFAnnot_GetValueType(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
unsigned long FPDFAnnot_GetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key, FPDF_WCHAR* buffer,
                                       unsigned long buflen);
FPDF_LINK FPDFAnnot_GetLink(FPDF_ANNOTATION annot);
FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link);
unsigned long FPDFAction_GetType(FPDF_ACTION action);
unsigned long FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action, void* buffer, unsigned long buflen);
FPDF_BOOL FPDFAnnot_SetURI(FPDF_ANNOTATION annot, const char* uri);
int FPDFPage_GetAnnotIndex(FPDF_PAGE page, FPDF_ANNOTATION annot);
FPDF_BOOL FPDFPage_RemoveAnnot(FPDF_PAGE page, int index);

// Glyph-level removal, an addition of the PDFium build we ship: removes the
// glyphs that the areas (page space; the rectangle as left, top, right,
// bottom) touch from text objects, and from form objects' content when
// `recurse_forms` is set, keeping the other glyphs where they were. It also
// rewrites the pixels of every image the areas touch. True when something
// changed; the page content is regenerated afterwards.
FPDF_BOOL EPDFText_RedactInRect(FPDF_PAGE page, const FS_RECTF* rect, FPDF_BOOL recurse_forms,
                                FPDF_BOOL draw_black_boxes);
FPDF_BOOL EPDFText_RedactInQuads(FPDF_PAGE page, const FS_QUADPOINTSF* quads, size_t count, FPDF_BOOL recurse_forms,
                                 FPDF_BOOL draw_black_boxes);
FPDF_BOOL FPDFText_GetMatrix(FPDF_TEXTPAGE text_page, int index, FS_MATRIX* matrix);
FPDF_BOOL FPDFPage_InsertObjectAtIndex(FPDF_PAGE page, FPDF_PAGEOBJECT page_object, size_t index);
FPDF_BOOL FPDFPageObj_SetMatrix(FPDF_PAGEOBJECT page_object, const FS_MATRIX* matrix);
int FPDFPageObj_CountMarks(FPDF_PAGEOBJECT page_object);
FPDF_PAGEOBJECTMARK FPDFPageObj_GetMark(FPDF_PAGEOBJECT page_object, unsigned long index);
FPDF_BOOL FPDFPageObjMark_GetParamStringValue(FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key, void* buffer,
                                              unsigned long buflen, unsigned long* out_buflen);
FPDF_BOOL FPDFPageObjMark_RemoveParam(FPDF_PAGEOBJECT page_object, FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key);

// Module instances, an addition of the native host layer: each instance has
// its own memory, documents, handles and fault state, so threads with
// different instances run PDFium at the same time. Instance 0 always exists
// and serves every thread that selected no other.
// Starts an instance with PDFium initialised: its number (1 or more), or -1.
int QVHost_CreateInstance(void);
// Ends an instance; handles of it reach nothing afterwards. No thread may
// still have it selected.
void QVHost_DestroyInstance(int instance);
// Sends the calling thread's later calls to `instance`. Returns the instance
// selected before, or -1 (and changes nothing) when `instance` does not exist.
int QVHost_SelectInstance(int instance);

#ifdef __cplusplus
}
#endif

// Every entry point above, for code that resolves or wraps them by name.
#define QUORVANE_PDFIUM_FUNCTIONS(X) \
  X(FPDF_InitLibrary)                \
  X(FPDF_LoadDocument)               \
  X(FPDF_LoadMemDocument64)          \
  X(FPDF_CloseDocument)              \
  X(FPDF_GetLastError)               \
  X(FPDF_GetPageCount)               \
  X(FPDF_LoadPage)                   \
  X(FPDF_ClosePage)                  \
  X(FPDF_GetPageWidthF)              \
  X(FPDF_GetPageHeightF)             \
  X(FPDFPage_GetRotation)            \
  X(FPDF_GetPageBoundingBox)         \
  X(FPDF_RenderPageBitmap)           \
  X(FPDF_FFLDraw)                    \
  X(FPDFBitmap_CreateEx)             \
  X(FPDFBitmap_FillRect)             \
  X(FPDFBitmap_GetBuffer)            \
  X(FPDFBitmap_GetWidth)             \
  X(FPDFBitmap_GetHeight)            \
  X(FPDFBitmap_GetStride)            \
  X(FPDFBitmap_Destroy)              \
  X(FPDFText_LoadPage)               \
  X(FPDFText_ClosePage)              \
  X(FPDFText_CountChars)             \
  X(FPDFText_GetUnicode)             \
  X(FPDFText_IsGenerated)            \
  X(FPDFText_GetCharBox)             \
  X(FPDFText_GetBoundedText)         \
  X(FPDFText_GetTextObject)          \
  X(FPDFPage_CountObjects)           \
  X(FPDFPage_GetObject)              \
  X(FPDFPageObj_GetType)             \
  X(FPDFFormObj_CountObjects)        \
  X(FPDFFormObj_GetObject)           \
  X(FPDFFormObj_RemoveObject)        \
  X(FPDFTextObj_GetText)             \
  X(FPDFPageObj_GetRotatedBounds)    \
  X(FPDFPageObj_GetBounds)           \
  X(FPDFTextObj_GetTextRenderMode)   \
  X(FPDFTextObj_GetFont)             \
  X(FPDFPageObj_GetMatrix)           \
  X(FPDFPage_RemoveObject)           \
  X(FPDFPageObj_Destroy)             \
  X(FPDFPageObj_CreateNewPath)       \
  X(FPDFPath_LineTo)                 \
  X(FPDFPath_Close)                  \
  X(FPDFPageObj_SetFillColor)        \
  X(FPDFPath_SetDrawMode)            \
  X(FPDFPage_InsertObject)           \
  X(FPDFPage_GenerateContent)        \
  X(FPDFPageObj_NewImageObj)         \
  X(FPDFImageObj_SetBitmap)          \
  X(FPDFPageObj_Transform)           \
  X(FPDF_SaveAsCopy)                 \
  X(FPDFDOC_InitFormFillEnvironment) \
  X(FPDFDOC_ExitFormFillEnvironment) \
  X(FPDF_GetFormType)                \
  X(FORM_OnAfterLoadPage)            \
  X(FORM_OnBeforeClosePage)          \
  X(FPDF_GetSignatureCount)          \
  X(FPDFDoc_GetAttachmentCount)      \
  X(FPDFPage_GetAnnotCount)          \
  X(FPDFPage_GetAnnot)               \
  X(FPDFPage_CloseAnnot)             \
  X(FPDFAnnot_GetSubtype)            \
  X(FPDFAnnot_GetFormFieldType)      \
  X(FPDFAnnot_HasKey)                \
  X(FPDFAnnot_GetValueType)          \
  X(FPDFAnnot_GetStringValue)        \
  X(FPDFAnnot_GetLink)               \
  X(FPDFLink_GetAction)              \
  X(FPDFAction_GetType)              \
  X(FPDFAction_GetURIPath)           \
  X(FPDFAnnot_SetURI)                \
  X(FPDFPage_GetAnnotIndex)          \
  X(FPDFPage_RemoveAnnot)

// The host layer's instance entry points; a library built before them binds
// without them and then has instance 0 only.
#define QUORVANE_PDFIUM_HOST_FUNCTIONS(X) \
  X(QVHost_CreateInstance)                \
  X(QVHost_DestroyInstance)               \
  X(QVHost_SelectInstance)

// Glyph-level removal and the calls that serve it; a library without them
// binds, and text findings then take their whole text objects.
#define QUORVANE_PDFIUM_GLYPH_FUNCTIONS(X) \
  X(EPDFText_RedactInRect)                 \
  X(EPDFText_RedactInQuads)                \
  X(FPDFText_GetMatrix)                    \
  X(FPDFPage_InsertObjectAtIndex)          \
  X(FPDFPageObj_SetMatrix)                 \
  X(FPDFPageObj_CountMarks)                \
  X(FPDFPageObj_GetMark)                   \
  X(FPDFPageObjMark_GetParamStringValue)   \
  X(FPDFPageObjMark_RemoveParam)

#endif
