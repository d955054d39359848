export function DictionaryPage() {
  return <div className="dictionary-page" />;
}
