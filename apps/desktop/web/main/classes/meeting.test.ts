import { describe, expect, it } from "vitest";
import { classMeetingNow, meetingNow, type WeeklySchedule } from "./meeting";
import { dayOf, wallToInstant, weekdayOf, zoneOffset } from "./zone";

const at = (iso: string) => Date.parse(iso);

function weekly(patch: Partial<WeeklySchedule>): WeeklySchedule {
  return {
    days: ["mon"],
    start: "09:00",
    end: "10:15",
    time_zone: "Europe/Berlin",
    semester_start: null,
    semester_end: null,
    ...patch,
  };
}

describe("zone arithmetic", () => {
  it.each([
    // zone, instant, offset in minutes
    ["Europe/Berlin", "2026-01-15T12:00:00Z", 60],
    ["Europe/Berlin", "2026-07-15T12:00:00Z", 120],
    ["Asia/Kolkata", "2026-07-15T12:00:00Z", 330],
    ["Asia/Kathmandu", "2026-07-15T12:00:00Z", 345],
    ["America/St_Johns", "2026-01-15T12:00:00Z", -210],
    ["America/St_Johns", "2026-07-15T12:00:00Z", -150],
    ["Australia/Adelaide", "2026-01-15T12:00:00Z", 630],
    ["UTC", "2026-01-15T12:00:00.999Z", 0],
  ])("%s at %s is %i min from UTC", (zone, iso, minutes) => {
    expect(zoneOffset(at(iso), zone)).toBe(minutes * 60_000);
  });

  it.each([
    // day, wall time, zone, instant
    ["2026-03-29", "02:30", "Europe/Berlin", "2026-03-29T01:30:00Z"], // skipped: offset of two days before
    ["2026-10-25", "02:30", "Europe/Berlin", "2026-10-25T00:30:00Z"], // twice: the earlier one
    ["2026-10-25", "03:30", "Europe/Berlin", "2026-10-25T02:30:00Z"],
    ["2026-03-08", "02:30", "America/New_York", "2026-03-08T07:30:00Z"],
    ["2026-11-01", "01:30", "America/New_York", "2026-11-01T05:30:00Z"],
    ["2026-10-04", "02:30", "Australia/Adelaide", "2026-10-03T17:00:00Z"],
    ["2026-04-05", "02:30", "Australia/Adelaide", "2026-04-04T16:00:00Z"],
    ["2026-07-15", "09:00", "Asia/Kolkata", "2026-07-15T03:30:00Z"],
    ["2026-01-01", "00:00", "Pacific/Kiritimati", "2025-12-31T10:00:00Z"],
  ])("%s %s in %s is %s", (day, time, zone, iso) => {
    const [h, m] = time.split(":").map(Number);
    expect(new Date(wallToInstant(day, h! * 60 + m!, zone)).toISOString()).toBe(new Date(iso).toISOString());
  });

  it("reads the day and the weekday in the zone", () => {
    const now = at("2026-03-01T23:30:00Z"); // a Sunday in UTC, already Monday in Berlin
    expect(dayOf(now, "UTC")).toBe("2026-03-01");
    expect(dayOf(now, "Europe/Berlin")).toBe("2026-03-02");
    expect(weekdayOf("2026-03-02")).toBe("mon");
    expect(weekdayOf("2026-03-01")).toBe("sun");
  });
});

describe("meeting now", () => {
  // Monday 2026-03-02, Berlin is at +01:00.
  it.each([
    ["07:59", null],
    ["08:00", "2026-03-02"],
    ["09:30", "2026-03-02"],
    ["10:14", "2026-03-02"],
    ["10:15", null],
  ])("a Monday 09:00-10:15 class in Berlin at %s", (time, day) => {
    const now = at(`2026-03-02T${time}:00+01:00`);
    expect(meetingNow(weekly({}), now)?.day ?? null).toBe(day);
  });

  it.each([
    [{ semester_start: "2026-03-09" }, null],
    [{ semester_end: "2026-03-01" }, null],
    [{ semester_start: "2026-03-02", semester_end: "2026-03-02" }, "2026-03-02"],
    [{ end: "09:00" }, null],
    [{ start: "9:00" }, null],
    [{ days: ["tue"] as const }, null],
  ])("not outside its semester or with a broken time: %o", (patch, day) => {
    expect(meetingNow(weekly(patch), at("2026-03-02T09:30:00+01:00"))?.day ?? null).toBe(day);
  });

  it("counts a Monday 00:30 class as meeting at 23:45 on Sunday", () => {
    const m = meetingNow(weekly({ start: "00:30", end: "01:30" }), at("2026-03-01T23:45:00+01:00"));
    expect(m?.day).toBe("2026-03-02");
  });
});

describe("class meeting now", () => {
  const now = at("2026-03-02T09:00:00+01:00");
  const cls = (id: string, start: string, end = "11:00", zone = "Europe/Berlin") => ({
    id,
    schedule: weekly({ start, end, time_zone: zone }) as WeeklySchedule | null,
  });

  it.each([
    ["started beats nearer", [cls("soon", "09:05"), cls("started", "08:50")], "started"],
    ["started first in the list", [cls("started", "08:50"), cls("soon", "09:05")], "started"],
    ["nearer start of two not started", [cls("later", "09:40"), cls("sooner", "09:05")], "sooner"],
    ["nearer start of two started", [cls("long", "08:00"), cls("recent", "08:55")], "recent"],
    ["exact tie keeps list order", [cls("a", "09:10"), cls("b", "08:50")], "b"],
    ["tie of not started", [cls("a", "09:10"), cls("b", "09:10")], "a"],
    ["none meets", [cls("a", "11:00", "12:00")], null],
    ["no schedule", [{ id: "x", schedule: null as WeeklySchedule | null }], null],
    ["other zone", [cls("kolkata", "13:00", "14:00", "Asia/Kolkata"), cls("a", "10:30")], "kolkata"],
  ])("%s", (_name, classes, id) => {
    expect(classMeetingNow(classes, now)?.id ?? null).toBe(id);
  });
});
