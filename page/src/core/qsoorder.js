// The log's one order: newest first.
export const timeKey = (q) => String(q.date ?? '') + String(q.time ?? '');

// Newest first by date and time as text, then by seq; equal keys keep their
// order.
export function sortLog(qsos) {
  const keyed = qsos.map((q, i) => [timeKey(q), i, q]);
  keyed.sort((a, b) => (a[0] < b[0] ? 1 : a[0] > b[0] ? -1 : (b[2].seq || 0) - (a[2].seq || 0) || a[1] - b[1]));
  for (let i = 0; i < keyed.length; i++) qsos[i] = keyed[i][2];
  return qsos;
}
