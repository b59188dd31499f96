import { useEffect, useRef, useState } from "react";
import { appStore, type ListTarget } from "../../store/appStore";
import { canAdd } from "./lists";

/**
 * Follows a form's changes of a list until the program answers their write-back: right after a
 * change, `follow` hears whether the program kept the list as the store now holds it. `saving`
 * holds meanwhile, so that the form, which keeps its text until then, is not sent twice.
 */
export function useListWrite(target: ListTarget) {
  const [saving, setSaving] = useState(false);
  const following = useRef<(() => void) | null>(null);
  useEffect(() => () => following.current?.(), []);

  const follow = (answered: (kept: boolean) => void) => {
    following.current?.();
    const list = appStore.getState()[target];
    setSaving(true);
    const stop = appStore.subscribe(({ listAnswers }) => {
      const answer = listAnswers[target];
      if (answer?.list !== list) return;
      stop();
      following.current = null;
      setSaving(false);
      answered(answer.kept);
    });
    following.current = stop;
  };
  return { saving, follow };
}

/**
 * The two fields of a form adding an entry to a list of at most `most`, emptied once the program
 * has kept the entry: after a refusal they hold what was typed, to be added again.
 */
export function useAddForm(target: ListTarget, count: number, most: number, add: (a: string, b: string) => void) {
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const { saving, follow } = useListWrite(target);
  const addable = !saving && canAdd(first, second, count, most);
  const submit = () => {
    if (!addable) return;
    add(first.trim(), second.trim());
    follow((kept) => {
      if (!kept) return;
      setFirst("");
      setSecond("");
    });
  };
  return { first, setFirst, second, setSecond, addable, submit };
}
