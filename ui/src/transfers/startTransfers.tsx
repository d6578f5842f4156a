// What the main screen starts for transfers: the download manager and the header's transfers
// button. Returns the function that ends both (the main screen goes away on sign-out).
import { useSlots } from "../library/slots";
import { startDownloads } from "./downloads";
import { TransfersButton } from "./TransfersButton";

export function startTransfers(): () => void {
  const stopDownloads = startDownloads();
  useSlots.setState({ transfersButton: <TransfersButton /> });
  return () => {
    useSlots.setState({ transfersButton: null });
    stopDownloads();
  };
}
