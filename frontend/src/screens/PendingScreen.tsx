import { AppLogo } from "../kit/AppLogo";

/** Stands in for a screen that is not built yet: the brand mark and the screen's title. */
export function PendingScreen({ screen, title }: { screen: string; title: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-3" data-screen={screen}>
      <AppLogo size={40} />
      <p className="font-display text-lg font-bold text-bransel-stone-700">{title}</p>
    </div>
  );
}
