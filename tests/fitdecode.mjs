// Decodes a FIT file with Garmin's own decoder and prints, as JSON, whether it read cleanly,
// the records, the events and the totals. Usage: node fitdecode.mjs SDKFOLDER FILE
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [sdkFolder, file] = process.argv.slice(2);
const sdk = await import(pathToFileURL(join(sdkFolder, "node_modules/@garmin/fitsdk/src/index.js")).href);
const stream = sdk.Stream.fromBuffer(readFileSync(file));
const decoder = new sdk.Decoder(stream);
const isFIT = decoder.isFIT();
const integrity = decoder.checkIntegrity();
const { messages, errors } = decoder.read({ convertDateTimesToDates: false, includeUnknownData: true });
const seconds = (v) => (typeof v === "number" ? v : null);
const out = {
  isFIT,
  integrity,
  errors: errors.map((e) => String(e)),
  fileId: messages.fileIdMesgs ?? [],
  deviceInfo: messages.deviceInfoMesgs ?? [],
  events: (messages.eventMesgs ?? []).map((e) => ({ timestamp: seconds(e.timestamp), event: e.event, eventType: e.eventType })),
  records: (messages.recordMesgs ?? []).map((r) => ({
    timestamp: seconds(r.timestamp),
    speed: r.speed ?? null,
    distance: r.distance ?? null,
    heartRate: r.heartRate ?? null,
    cadence: r.cadence ?? null,
    power: r.power ?? null,
    grade: r.grade ?? null,
    resistance: r.resistance ?? null,
    calories: r.calories ?? null,
    altitude: r.altitude ?? null,
  })),
  laps: messages.lapMesgs ?? [],
  sessions: messages.sessionMesgs ?? [],
  fieldDescriptions: messages.fieldDescriptionMesgs ?? [],
  activities: messages.activityMesgs ?? [],
};
process.stdout.write(JSON.stringify(out));
