// The ids of the diagnostics server's type library, classes, interfaces and application, and the
// values of ASTState, as registered and as asked for in QueryInterface.
// Safe for concurrent use (constants).
#pragma once

#include <cstdint>

#include "platform/com/class_table.h"

namespace harrowd {

inline constexpr char kLibId[] = "{A9EE147F-FAD9-11D0-88D4-00A02498B1D4}";
inline constexpr char kAppId[] = "{B3881E41-61CD-11D1-9C64-00A0C903108C}";

inline constexpr char CLSID_AST[] = "{A9EE148D-FAD9-11D0-88D4-00A02498B1D4}";
inline constexpr char CLSID_CLMainDataDumper[] = "{FC21C3DD-6A7C-11D1-9D30-006097289145}";
inline constexpr char CLSID_OFSequentialStream[] = "{3F86370E-5D37-11D1-9C6A-00A024A67715}";
inline constexpr char CLSID_CLFilterDumper[] = "{2BC50CC4-6B41-11D1-9D31-006097289145}";
inline constexpr char CLSID_CLFileRetriever[] = "{EAFF79F5-6BFA-11D1-B774-00600817CEA4}";

inline constexpr const char* IID_IUnknown = com::kIidUnknown;
inline constexpr char IID_IDispatch[] = "{00020400-0000-0000-C000-000000000046}";
inline constexpr char IID_ISupportErrorInfo[] = "{DF0B3D60-548F-101B-8E65-08002B2BD119}";
inline constexpr char IID_IConnectionPointContainer[] = "{B196B284-BAB4-101A-B69C-00AA00341D07}";
inline constexpr char IID_IConnectionPoint[] = "{B196B286-BAB4-101A-B69C-00AA00341D07}";
inline constexpr char IID_IPropertyNotifySink[] = "{9BFBBC02-EFF1-101A-84ED-00AA00341D07}";
inline constexpr char IID_ISequentialStream[] = "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}";
inline constexpr char IID_IAST[] = "{A9EE148C-FAD9-11D0-88D4-00A02498B1D4}";
inline constexpr char IID_ICLDumpData[] = "{C66B683F-4A29-11D1-9D16-006097289145}";
inline constexpr char IID_ICLDumpFileStream[] = "{0BE69E11-7024-11D1-9D34-006097289145}";

// The dispatch id of the State property, which OnChanged names.
inline constexpr int32_t DISPID_STATE = 1;

enum ASTState : int32_t {
  ASTState_NoError = 0,
  ASTState_ReportReady = 1,
};

}  // namespace harrowd
