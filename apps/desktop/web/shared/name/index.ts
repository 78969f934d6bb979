// The student's name and the spellings a transcript may show for it.
//
//   generate / proposals      the spellings proposed for a first name, nickname and last name
//   fromRecord, editField,    the name form: from a saved record, after typing, after the list
//   setSpellings, addSpelling,  changed, and the record to save
//   removeSpelling, extras,
//   toRecord
//   SettingsNameModel         the settings tab's model (load, edit, chained saves)
//   SetupNameModel            the setup step's model (one save on "Continue")
export * from "./spellings";
export * from "./models";
