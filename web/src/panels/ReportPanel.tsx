// The report: typed cards grouped by kind and section, as Markdown.
export function ReportPanel() {
  return null;
}
