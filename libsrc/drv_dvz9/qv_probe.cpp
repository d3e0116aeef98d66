#include "drv_dvz9/qv_probe.h"

#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_desc.h"
#include "drv_dvz9/qv_exec.h"
#include "odbc/error_table.h"
#include "scrs/param_probe.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "qv-probe";

bool is_long(const ColumnDesc& d) {
  return d.internalType == DST_LONG_CHAR || d.internalType == DST_LONG_WCHAR ||
         d.internalType == DST_LONG_BINARY;
}

// The partner's type, size, digits and nullability; the parameter keeps
// its name and updatability. A long partner (text, bytea) leaves the
// server's bounded form in place (VARCHAR(8000), VARBINARY), in which the
// value is sent whole: a {length, pointer} parameter type is never made.
void take_description(ColumnDesc* param, const ColumnDesc& partner) {
  param->flags = (param->flags & ~0xF) | (partner.flags & 0xF);
  if (is_long(partner)) return;
  param->sqlType = partner.sqlType;
  param->precision = partner.precision;
  param->scale = partner.scale;
  param->displaySize = partner.displaySize;
  param->internalType = partner.internalType;
  param->declaredSize = partner.declaredSize;
}

// The temporary statement of the probes, freed with its messages unless
// they are handed to the application's statement.
class ProbeStatement {
 public:
  explicit ProbeStatement(QvStatement* owner) : owner_(owner) {
    auto* c = static_cast<QvConnection*>(owner->connection);
    rc_ = QV_AllocStmt(c->self, &handle_);
  }
  ~ProbeStatement() {
    if (handle_) QV_FreeStmt(handle_);
  }
  ProbeStatement(const ProbeStatement&) = delete;
  ProbeStatement& operator=(const ProbeStatement&) = delete;

  int allocated() const { return rc_; }

  // Prepares one probe and appends its result-column descriptions.
  int describe(const std::string& probe, std::vector<ColumnDesc>* columns) {
    if (int rc = QV_Prepare(handle_, probe.c_str()); rc != 0) return rc;
    QvStatement* st = QV_Statement(handle_);
    columns->insert(columns->end(), st->columns, st->columns + st->columnCount);
    return 0;
  }

  void hand_over_messages() {
    QvStatement* st = QV_Statement(handle_);
    if (!st || !st->diag.head) return;
    if (owner_->diag.keep == 0) DVZ_ClearErrors(&owner_->diag);
    DVZ_AppendError(&owner_->diag, st->diag.head);
    st->diag.head = nullptr;
  }

 private:
  QvStatement* owner_;
  BackendHandle handle_ = 0;
  int rc_ = 0;
};

// Every probe column in order, or with a marker map only those of the
// VALUES items holding markers, describes the next parameter.
int describe_by(QvStatement* st, const PbProbe& probe, bool report) {
  ProbeStatement scratch(st);
  if (int rc = scratch.allocated(); rc != 0) return rc;
  std::vector<ColumnDesc> columns;  // plain copies; the probe statement owns their texts
  for (const std::string& text : probe.probes) {
    if (int rc = scratch.describe(text, &columns); rc != 0) {
      util_log(7, kModule, __LINE__, "parameter probe failed: %s", text.c_str());
      if (report) scratch.hand_over_messages();
      return rc;
    }
  }
  std::vector<const ColumnDesc*> partners;
  for (size_t i = 0; i < columns.size(); ++i)
    if (probe.markerMap.empty() || (i < probe.markerMap.size() && probe.markerMap[i] == '?'))
      partners.push_back(&columns[i]);
  if (partners.size() != static_cast<size_t>(st->paramCount)) return 0;
  for (int32_t i = 0; i < st->paramCount; ++i) take_description(&st->paramDescs[i], *partners[i]);
  return 0;
}

}  // namespace

int QV_DescribeParamsProbe(QvStatement* st, bool report) {
  if (!st->prepared) {
    util_log(4, kModule, __LINE__, "execute without prior prepare");
    return DRVERR_SEQUENCE;
  }
  if (st->executed) {
    util_log(4, kModule, __LINE__, "Describe params work only before Execute");
    return 0;
  }
  if (st->paramCount == 0 || st->paramsDescribed) return 0;
  PbProbe probe;
  int rc = PbAnalyse(&probe, st->stmtText.received.c_str());
  if (rc == SCR_SYNTAX_ERROR) return 0;  // the server's descriptions stand
  if (rc != 0) return rc;
  const bool byMap = !probe.markerMap.empty();
  if (!probe.aligned || (!byMap && probe.columns != st->paramCount)) return 0;
  rc = describe_by(st, probe, report);
  if (rc == 0) st->paramsDescribed = 1;
  return rc;
}
